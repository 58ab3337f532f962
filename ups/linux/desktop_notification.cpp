/*
 * Shows a scheduled or refused power-off as a critical desktop notification over the Notifications
 * D-Bus interface on the session bus. NotifyingLogindShutdown forwards requests to LogindShutdown,
 * whose scheduled and cancelled events call DesktopShutdownNotice's Show and Close. A failed
 * request shows logind's refusal instead, and the next successful one closes it. Notify sends
 * asynchronously and records the returned id in a callback on the event loop. A generation counter
 * makes answers to superseded calls close their own notification rather than overwrite the current
 * id.
 */
#include "ups/linux/desktop_notification.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <cstdio>
#include <utility>

namespace veltora {

namespace {

const QString kNotifyService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotifyPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kNotifyInterface = QStringLiteral("org.freedesktop.Notifications");

// Sent as a byte in the "urgency" hint; 2 is the critical level.
constexpr unsigned char kUrgencyCritical = 2;

// Default log sink: one line per message, flushed at once.
void WriteToStderr(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// Builds a CloseNotification call; callers send it without waiting for an answer.
QDBusMessage CloseCall(std::uint32_t id) {
  QDBusMessage close = QDBusMessage::createMethodCall(kNotifyService, kNotifyPath, kNotifyInterface,
                                                      QStringLiteral("CloseNotification"));
  close << static_cast<uint>(id);
  return close;
}

// An unset and an empty variable both give the fallback.
QString EnvOr(const char* name, const QString& fallback) {
  const QString value = qEnvironmentVariable(name);
  return value.isEmpty() ? fallback : value;
}

// "org.freedesktop.DBus.Error.AccessDenied: Permission denied" ->
// "Permission denied (AccessDenied)": logind's own words first.
QString Why(const std::string& error) {
  const QString text = QString::fromStdString(error);
  const qsizetype colon = text.indexOf(QStringLiteral(": "));
  // Text without ": " is returned unchanged.
  if (colon < 0) return text;
  const QString name = text.left(colon);
  const QString words = text.mid(colon + 2).trimmed();
  // section(-1) keeps the part after the last dot; with no words after the colon, only that short
  // name is returned.
  const QString shortName = name.section(QLatin1Char('.'), -1);
  return words.isEmpty() ? shortName : words + QStringLiteral(" (") + shortName + QLatin1Char(')');
}

}  // namespace

QString NotificationAppIcon(const QString& buildIconFile) {
  // Searched in order: XDG_DATA_HOME, then each XDG_DATA_DIRS entry, in every hicolor size folder,
  // png then svg. The first hit returns the theme name.
  QStringList dataDirs{EnvOr("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share"))};
  dataDirs += EnvOr("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"))
                  .split(QLatin1Char(':'), Qt::SkipEmptyParts);
  for (const QString& dataDir : dataDirs) {
    const QDir hicolor(dataDir + QStringLiteral("/icons/hicolor"));
    for (const QString& size : hicolor.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      for (const char* file : {"/apps/veltora.png", "/apps/veltora.svg"}) {
        if (QFileInfo::exists(hicolor.filePath(size) + QLatin1String(file)))
          return QStringLiteral("veltora");
      }
    }
  }
  // Only a build icon file that exists becomes an absolute file: URI; otherwise the theme name is
  // returned anyway.
  if (!buildIconFile.isEmpty() && QFileInfo::exists(buildIconFile))
    return QUrl::fromLocalFile(QFileInfo(buildIconFile).absoluteFilePath()).toString();
  return QStringLiteral("veltora");
}

// A null log sink is replaced by WriteToStderr, so m_log can always be called.
DesktopShutdownNotice::DesktopShutdownNotice(QDBusConnection sessionBus, LogindShutdown::LogSink log,
                                             QString appIcon)
    : m_session(std::move(sessionBus)),
      m_log(log ? std::move(log) : LogindShutdown::LogSink(WriteToStderr)),
      m_appIcon(std::move(appIcon)),
      m_context(std::make_unique<QObject>()) {}

DesktopShutdownNotice::~DesktopShutdownNotice() = default;

void DesktopShutdownNotice::Show(const QString& message, std::uint64_t whenUsec) {
  // A new schedule clears the refusal flag, so a refusal after it is shown again.
  m_refusalShown = false;
  // Microseconds divided by 1000 give the milliseconds QDateTime takes, shown as local clock time.
  const QString at = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(whenUsec / 1000))
                         .toString(QStringLiteral("HH:mm:ss"));
  // The adapter does not know the window's language, so the body speaks both.
  Notify(message, QStringLiteral("Herunterfahren um %1\nShutdown at %1").arg(at));
}

void DesktopShutdownNotice::ShowRefused(const QString& message, const std::string& reason) {
  if (m_refusalShown) return;
  m_refusalShown = true;
  const QString why = Why(reason);
  Notify(message, QStringLiteral("Herunterfahren verweigert: %1\nPower-off refused: %1").arg(why));
}

void DesktopShutdownNotice::Accepted() {
  // Closes only a refusal this object put up; without one, a successful request leaves a shown
  // schedule alone.
  if (!m_refusalShown) return;
  m_refusalShown = false;
  Close();
}

void DesktopShutdownNotice::Notify(const QString& summary, const QString& body) {
  // Without a session bus nothing is sent, and the failure is logged once through Failed.
  if (!m_session.isConnected()) {
    Failed(QStringLiteral("no session bus"));
    return;
  }
  QVariantMap hints;
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue(kUrgencyCritical));

  // Replaces the notification on screen, if any: a refusal by the schedule
  // that follows it, and the other way round.
  QDBusMessage notify = QDBusMessage::createMethodCall(kNotifyService, kNotifyPath,
                                                       kNotifyInterface, QStringLiteral("Notify"));
  // Arguments in Notify's order: app name, replaces_id, icon, summary, body, actions, hints,
  // timeout. The current id makes the service replace that notification; 0 asks for a new one.
  notify << QStringLiteral("Veltora") << static_cast<uint>(m_notificationId) << m_appIcon
         << summary << body << QStringList() << hints
         << static_cast<int>(0);  // 0: stays until closed

  // Asynchronous, so a notification service that has to be started first does
  // not hold up the UI thread; the id is kept when the answer arrives.
  const std::uint64_t generation = ++m_notifyGeneration;
  auto* watcher = new QDBusPendingCallWatcher(
      m_session.asyncCall(notify, LogindShutdown::kCallTimeoutMs), m_context.get());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, m_context.get(),
                   [this, generation](QDBusPendingCallWatcher* call) {
                     // deleteLater, because the watcher is still emitting finished.
                     call->deleteLater();
                     const QDBusPendingReply<uint> reply = *call;
                     if (reply.isError()) {
                       Failed(reply.error().name() + QStringLiteral(": ") + reply.error().message());
                       return;
                     }
                     // For example, Notify as generation 1 followed by Close as 2 before the
                     // answer arrives: the arriving id is closed, and m_notificationId stays 0.
                     if (generation == m_notifyGeneration) {
                       m_notificationId = reply.value();
                     } else {
                       // Aborted or replaced while the call was on its way.
                       m_session.send(CloseCall(reply.value()));
                     }
                   });
}

void DesktopShutdownNotice::Close() {
  // Raising the generation first makes a Notify still on its way close its notification on
  // arrival, even while no id is known yet.
  ++m_notifyGeneration;
  if (m_notificationId == 0) return;
  m_session.send(CloseCall(m_notificationId));
  m_notificationId = 0;
}

// A desktop without a notification service is normal (servers, bare window
// managers), so this is said once and never again.
void DesktopShutdownNotice::Failed(const QString& reason) {
  if (m_failureLogged) return;
  m_failureLogged = true;
  m_log("veltora: desktop notification not shown: " + reason.toStdString());
}

// m_notice is declared before m_logind, so it is built before the event callbacks that use it can
// run. Only the scheduled and cancelled events are bound.
NotifyingLogindShutdown::NotifyingLogindShutdown(bool dryRun, QDBusConnection sessionBus,
                                                 LogindShutdown::LogSink log, QString appIcon)
    : m_notice(std::move(sessionBus), log, std::move(appIcon)),
      m_logind(dryRun, log,
               LogindShutdown::Events{
                   [this](const Text& message, std::uint64_t whenUsec, std::uint32_t /*delay*/) {
                     m_notice.Show(QString::fromStdU16String(message), whenUsec);
                   },
                   [this](bool /*wasPending*/) { m_notice.Close(); },
                   {},
                   {},
                   {}}) {}

bool NotifyingLogindShutdown::InitiateSystemShutdown(const Text& message,
                                                     std::uint32_t timeoutSeconds,
                                                     bool forceAppsClosed,
                                                     bool rebootAfterShutdown) {
  // On success, a refusal on screen is closed. On failure, the refusal is shown only when
  // ScheduleRefusal reports a reason, and only once until the next success.
  if (m_logind.InitiateSystemShutdown(message, timeoutSeconds, forceAppsClosed,
                                      rebootAfterShutdown)) {
    m_notice.Accepted();
    return true;
  }
  // The machine runs on battery unprotected: the desktop must say so, not
  // only the log.
  if (const auto& reason = m_logind.ScheduleRefusal())
    m_notice.ShowRefused(QString::fromStdU16String(message), *reason);
  return false;
}

}  // namespace veltora
