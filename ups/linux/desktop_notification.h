// The tray program's shutdown: logind's schedule (logind_shutdown.h) plus a
// desktop notification on the session bus, because desktops show nothing for
// a logind schedule.
#pragma once

#include <QDBusConnection>
#include <QObject>

#include <cstdint>
#include <memory>
#include <string>

#include "ups/linux/logind_shutdown.h"

namespace veltora {

// The notification of a pending power-off: shown when it is scheduled,
// closed when it is called off.
class DesktopShutdownNotice {
 public:
  DesktopShutdownNotice(QDBusConnection sessionBus, LogindShutdown::LogSink log);
  ~DesktopShutdownNotice();
  DesktopShutdownNotice(const DesktopShutdownNotice&) = delete;
  DesktopShutdownNotice& operator=(const DesktopShutdownNotice&) = delete;

  void Show(const QString& message, std::uint64_t whenUsec, std::uint32_t timeoutSeconds);
  void Close();
  // The notification on screen, 0 for none. It is known once the
  // notification service has answered (in the event loop).
  std::uint32_t NotificationId() const { return m_notificationId; }

 private:
  void Failed(const QString& reason);

  QDBusConnection m_session;
  LogindShutdown::LogSink m_log;
  // Parent of the pending notification calls; deleting it drops their
  // callbacks, so none runs after this object is gone.
  std::unique_ptr<QObject> m_context;
  std::uint32_t m_notificationId = 0;
  // Counts Notify calls and closes. A Notify answer that arrives after a
  // later close or a newer Notify belongs to a stale notification, which is
  // closed on arrival.
  std::uint64_t m_notifyGeneration = 0;
  bool m_failureLogged = false;
};

class NotifyingLogindShutdown : public IShutdownPlatform {
 public:
  explicit NotifyingLogindShutdown(bool dryRun = false,
                                   QDBusConnection sessionBus = QDBusConnection::sessionBus(),
                                   LogindShutdown::LogSink log = {});

  bool LookupShutdownPrivilege(Luid& luid) override { return m_logind.LookupShutdownPrivilege(luid); }
  bool EnableShutdownPrivilege(const Luid& luid) override {
    return m_logind.EnableShutdownPrivilege(luid);
  }
  bool InitiateSystemShutdown(const Text& message, std::uint32_t timeoutSeconds,
                              bool forceAppsClosed, bool rebootAfterShutdown) override {
    return m_logind.InitiateSystemShutdown(message, timeoutSeconds, forceAppsClosed,
                                           rebootAfterShutdown);
  }
  bool AbortSystemShutdown() override { return m_logind.AbortSystemShutdown(); }

  std::uint32_t NotificationId() const { return m_notice.NotificationId(); }

 private:
  DesktopShutdownNotice m_notice;
  LogindShutdown m_logind;
};

}  // namespace veltora
