// The delayed power-off and its abort on Linux: systemd-logind's scheduled
// shutdown on the system bus, plus a desktop notification on the session bus
// because desktops show nothing for a logind schedule.
#pragma once

#include <QDBusConnection>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ups/shutdown_platform.h"

namespace veltora {

class LogindShutdown : public IShutdownPlatform {
 public:
  // Receives one line per failure, without the trailing newline.
  using LogSink = std::function<void(const std::string&)>;

  // Every logind call waits at most this long for its answer. The calls run
  // on the UI thread; logind answers at once (polkit decides without asking
  // the user, as interactive authorisation is not requested), so the bound
  // only matters when the bus or logind hangs, and 5 s keeps the window
  // responsive enough while leaving a loaded machine time to answer.
  static constexpr int kCallTimeoutMs = 5000;

  // The LUID handed out for the shutdown privilege. Linux has no token
  // privileges; the value only has to be stable.
  static constexpr Luid kShutdownLuid{19, 0};

  // dryRun schedules logind's "dry-poweroff": everything happens except the
  // power-off itself.
  explicit LogindShutdown(bool dryRun = false);
  LogindShutdown(bool dryRun, QDBusConnection systemBus, QDBusConnection sessionBus,
                 LogSink log = {});
  ~LogindShutdown() override;

  LogindShutdown(const LogindShutdown&) = delete;
  LogindShutdown& operator=(const LogindShutdown&) = delete;

  bool LookupShutdownPrivilege(Luid& luid) override;
  bool EnableShutdownPrivilege(const Luid& luid) override;
  bool InitiateSystemShutdown(const Text& message, std::uint32_t timeoutSeconds,
                              bool forceAppsClosed, bool rebootAfterShutdown) override;
  bool AbortSystemShutdown() override;

  // The notification on screen for the pending shutdown, 0 for none. It is
  // known once the notification service has answered (in the event loop).
  std::uint32_t NotificationId() const { return m_notificationId; }

 private:
  void ShowNotification(const QString& message, std::uint64_t whenUsec,
                        std::uint32_t timeoutSeconds);
  void CloseNotification();
  void NotificationFailed(const QString& reason);

  bool m_dryRun;
  QDBusConnection m_system;
  QDBusConnection m_session;
  LogSink m_log;
  // Parent of the pending notification calls; deleting it drops their
  // callbacks, so none runs after this object is gone.
  std::unique_ptr<QObject> m_context;
  // Id of the notification on screen, 0 for none.
  std::uint32_t m_notificationId = 0;
  // Counts Notify calls and closes. A Notify answer that arrives after a
  // later close or a newer Notify belongs to a stale notification, which is
  // closed on arrival.
  std::uint64_t m_notifyGeneration = 0;
  bool m_notifyFailureLogged = false;
};

}  // namespace veltora
