#include "ups/linux/logind_shutdown.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDateTime>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>
#include <ctime>
#include <utility>

namespace veltora {

namespace {

const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");

const QString kNotifyService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotifyPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kNotifyInterface = QStringLiteral("org.freedesktop.Notifications");

constexpr std::uint64_t kUsecPerSecond = 1000000;
constexpr unsigned char kUrgencyCritical = 2;

void WriteToStderr(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

std::uint64_t RealtimeNowUsec() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * kUsecPerSecond +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

QString DescribeError(const QDBusMessage& reply) {
  return reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
}

QDBusMessage LogindCall(const QString& method) {
  return QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager, method);
}

}  // namespace

LogindShutdown::LogindShutdown(bool dryRun)
    : LogindShutdown(dryRun, QDBusConnection::systemBus(), QDBusConnection::sessionBus()) {}

LogindShutdown::LogindShutdown(bool dryRun, QDBusConnection systemBus,
                               QDBusConnection sessionBus, LogSink log)
    : m_dryRun(dryRun),
      m_system(std::move(systemBus)),
      m_session(std::move(sessionBus)),
      m_log(log ? std::move(log) : LogSink(WriteToStderr)),
      m_context(std::make_unique<QObject>()) {}

LogindShutdown::~LogindShutdown() = default;

bool LogindShutdown::LookupShutdownPrivilege(Luid& luid) {
  luid = kShutdownLuid;
  return true;
}

// polkit decides at the logind call itself; there is nothing to enable.
bool LogindShutdown::EnableShutdownPrivilege(const Luid& /*luid*/) { return true; }

bool LogindShutdown::InitiateSystemShutdown(const Text& message, std::uint32_t timeoutSeconds,
                                            bool /*forceAppsClosed*/,
                                            bool rebootAfterShutdown) {
  // logind's scheduled shutdown never asks applications whether they agree,
  // so forceAppsClosed is what it does anyway.
  const QString text =
      QString::fromUtf16(message.data(), static_cast<qsizetype>(message.size()));

  QDBusMessage wall = LogindCall(QStringLiteral("SetWallMessage"));
  wall << text << true;
  const QDBusMessage wallReply = m_system.call(wall, QDBus::Block, kCallTimeoutMs);
  if (wallReply.type() != QDBusMessage::ReplyMessage) {
    m_log("veltora: wall message not set: " + DescribeError(wallReply).toStdString());
  }

  QString type = rebootAfterShutdown ? QStringLiteral("reboot") : QStringLiteral("poweroff");
  if (m_dryRun) type.prepend(QStringLiteral("dry-"));
  const std::uint64_t when =
      RealtimeNowUsec() + static_cast<std::uint64_t>(timeoutSeconds) * kUsecPerSecond;

  QDBusMessage schedule = LogindCall(QStringLiteral("ScheduleShutdown"));
  schedule << type << static_cast<qulonglong>(when);
  const QDBusMessage reply = m_system.call(schedule, QDBus::Block, kCallTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    m_log("veltora: shutdown request failed: " + DescribeError(reply).toStdString());
    return false;
  }
  ShowNotification(text, when, timeoutSeconds);
  return true;
}

bool LogindShutdown::AbortSystemShutdown() {
  const QDBusMessage reply =
      m_system.call(LogindCall(QStringLiteral("CancelScheduledShutdown")), QDBus::Block,
                    kCallTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    // The schedule may still stand, so its notification stays up.
    m_log("veltora: shutdown abort failed: " + DescribeError(reply).toStdString());
    return false;
  }
  CloseNotification();
  if (reply.signature() != QLatin1String("b")) {
    m_log("veltora: shutdown abort failed: unexpected reply signature \"" +
          reply.signature().toStdString() + "\"");
    return false;
  }
  if (!reply.arguments().constFirst().toBool()) {
    m_log("veltora: shutdown abort failed: no shutdown was scheduled");
    return false;
  }
  return true;
}

void LogindShutdown::ShowNotification(const QString& message, std::uint64_t whenUsec,
                                      std::uint32_t timeoutSeconds) {
  if (!m_session.isConnected()) {
    NotificationFailed(QStringLiteral("no session bus"));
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
  auto* watcher = new QDBusPendingCallWatcher(m_session.asyncCall(notify, kCallTimeoutMs),
                                              m_context.get());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, m_context.get(),
                   [this, generation](QDBusPendingCallWatcher* call) {
                     call->deleteLater();
                     const QDBusPendingReply<uint> reply = *call;
                     if (reply.isError()) {
                       NotificationFailed(reply.error().name() + QStringLiteral(": ") +
                                          reply.error().message());
                       return;
                     }
                     if (generation == m_notifyGeneration) {
                       m_notificationId = reply.value();
                     } else {
                       // Aborted or replaced while the call was on its way.
                       QDBusMessage close = QDBusMessage::createMethodCall(
                           kNotifyService, kNotifyPath, kNotifyInterface,
                           QStringLiteral("CloseNotification"));
                       close << static_cast<uint>(reply.value());
                       m_session.send(close);
                     }
                   });
}

void LogindShutdown::CloseNotification() {
  ++m_notifyGeneration;
  if (m_notificationId == 0) return;
  QDBusMessage close = QDBusMessage::createMethodCall(kNotifyService, kNotifyPath,
                                                      kNotifyInterface,
                                                      QStringLiteral("CloseNotification"));
  close << static_cast<uint>(m_notificationId);
  m_session.send(close);
  m_notificationId = 0;
}

// A desktop without a notification service is normal (servers, bare window
// managers), so this is said once and never again.
void LogindShutdown::NotificationFailed(const QString& reason) {
  if (m_notifyFailureLogged) return;
  m_notifyFailureLogged = true;
  m_log("veltora: desktop notification not shown: " + reason.toStdString());
}

}  // namespace veltora
