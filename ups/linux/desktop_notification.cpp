#include "ups/linux/desktop_notification.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDateTime>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>
#include <utility>

namespace veltora {

namespace {

const QString kNotifyService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotifyPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kNotifyInterface = QStringLiteral("org.freedesktop.Notifications");

constexpr unsigned char kUrgencyCritical = 2;

void WriteToStderr(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

QDBusMessage CloseCall(std::uint32_t id) {
  QDBusMessage close = QDBusMessage::createMethodCall(kNotifyService, kNotifyPath, kNotifyInterface,
                                                      QStringLiteral("CloseNotification"));
  close << static_cast<uint>(id);
  return close;
}

}  // namespace

DesktopShutdownNotice::DesktopShutdownNotice(QDBusConnection sessionBus, LogindShutdown::LogSink log)
    : m_session(std::move(sessionBus)),
      m_log(log ? std::move(log) : LogindShutdown::LogSink(WriteToStderr)),
      m_context(std::make_unique<QObject>()) {}

DesktopShutdownNotice::~DesktopShutdownNotice() = default;

void DesktopShutdownNotice::Show(const QString& message, std::uint64_t whenUsec,
                                 std::uint32_t timeoutSeconds) {
  if (!m_session.isConnected()) {
    Failed(QStringLiteral("no session bus"));
    return;
  }
  const QString at = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(whenUsec / 1000))
                         .toString(QStringLiteral("HH:mm:ss"));
  // The adapter does not know the window's language, so the body speaks both.
  const QString body = QStringLiteral("Herunterfahren um %1 (in %2 s)\nShutdown at %1 (in %2 s)")
                           .arg(at)
                           .arg(timeoutSeconds);
  QVariantMap hints;
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue(kUrgencyCritical));

  QDBusMessage notify = QDBusMessage::createMethodCall(kNotifyService, kNotifyPath,
                                                       kNotifyInterface, QStringLiteral("Notify"));
  notify << QStringLiteral("Veltora") << static_cast<uint>(m_notificationId)
         << QStringLiteral("veltora") << message << body << QStringList() << hints
         << static_cast<int>(0);  // 0: stays until closed

  // Asynchronous, so a notification service that has to be started first does
  // not hold up the UI thread; the id is kept when the answer arrives.
  const std::uint64_t generation = ++m_notifyGeneration;
  auto* watcher = new QDBusPendingCallWatcher(
      m_session.asyncCall(notify, LogindShutdown::kCallTimeoutMs), m_context.get());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, m_context.get(),
                   [this, generation](QDBusPendingCallWatcher* call) {
                     call->deleteLater();
                     const QDBusPendingReply<uint> reply = *call;
                     if (reply.isError()) {
                       Failed(reply.error().name() + QStringLiteral(": ") + reply.error().message());
                       return;
                     }
                     if (generation == m_notifyGeneration) {
                       m_notificationId = reply.value();
                     } else {
                       // Aborted or replaced while the call was on its way.
                       m_session.send(CloseCall(reply.value()));
                     }
                   });
}

void DesktopShutdownNotice::Close() {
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

NotifyingLogindShutdown::NotifyingLogindShutdown(bool dryRun, QDBusConnection sessionBus,
                                                 LogindShutdown::LogSink log)
    : m_notice(std::move(sessionBus), log),
      m_logind(dryRun, log,
               LogindShutdown::Events{
                   [this](const Text& message, std::uint64_t whenUsec, std::uint32_t delay) {
                     m_notice.Show(QString::fromUtf16(message.data(),
                                                      static_cast<qsizetype>(message.size())),
                                   whenUsec, delay);
                   },
                   [this](bool /*wasPending*/) { m_notice.Close(); },
                   {},
                   {},
                   {}}) {}

}  // namespace veltora
