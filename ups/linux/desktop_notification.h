// The tray program's shutdown: logind's schedule (logind_shutdown.h) plus a
// desktop notification on the session bus, because desktops show nothing for
// a logind schedule, nor for a power-off that logind refused.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

#include "ups/linux/logind_shutdown.h"

namespace veltora {

// The notification's icon: "veltora" where an icon theme folder of the
// desktop ($XDG_DATA_HOME, $XDG_DATA_DIRS) has that icon, as an installed
// program does; else, for a build run where it was built, the build's own
// icon file as a file: URI (when it exists).
QString NotificationAppIcon(const QString& buildIconFile);

// The notification of a pending power-off: shown when it is scheduled,
// closed when it is called off. A refused power-off is shown too, once
// until a request succeeds, which then replaces it.
class DesktopShutdownNotice {
 public:
  DesktopShutdownNotice(QDBusConnection sessionBus, LogindShutdown::LogSink log,
                        QString appIcon = QStringLiteral("veltora"));
  ~DesktopShutdownNotice();
  DesktopShutdownNotice(const DesktopShutdownNotice&) = delete;
  DesktopShutdownNotice& operator=(const DesktopShutdownNotice&) = delete;

  // The power-off comes at whenUsec (wall clock). The body says the clock
  // time only: a relative time would be stale a second later.
  void Show(const QString& message, std::uint64_t whenUsec);
  // logind refused the power-off for reason (its D-Bus error). Shown at the
  // first refusal only; later ones, one per telegram, add nothing.
  void ShowRefused(const QString& message, const std::string& reason);
  // A request succeeded without a schedule of this program's (someone
  // else's earlier power-off stands in): a refusal on screen is over.
  void Accepted();
  void Close();
  // The notification on screen, 0 for none. It is known once the
  // notification service has answered (in the event loop).
  std::uint32_t NotificationId() const { return m_notificationId; }

 private:
  void Notify(const QString& summary, const QString& body);
  void Failed(const QString& reason);

  QDBusConnection m_session;
  LogindShutdown::LogSink m_log;
  QString m_appIcon;
  // Parent of the pending notification calls; deleting it drops their
  // callbacks, so none runs after this object is gone.
  std::unique_ptr<QObject> m_context;
  std::uint32_t m_notificationId = 0;
  // Counts Notify calls and closes. A Notify answer that arrives after a
  // later close or a newer Notify belongs to a stale notification, which is
  // closed on arrival.
  std::uint64_t m_notifyGeneration = 0;
  bool m_refusalShown = false;
  bool m_failureLogged = false;
};

class NotifyingLogindShutdown : public IShutdownPlatform {
 public:
  explicit NotifyingLogindShutdown(bool dryRun = false,
                                   QDBusConnection sessionBus = QDBusConnection::sessionBus(),
                                   LogindShutdown::LogSink log = {},
                                   QString appIcon = QStringLiteral("veltora"));

  bool LookupShutdownPrivilege(Luid& luid) override { return m_logind.LookupShutdownPrivilege(luid); }
  bool EnableShutdownPrivilege(const Luid& luid) override {
    return m_logind.EnableShutdownPrivilege(luid);
  }
  bool InitiateSystemShutdown(const Text& message, std::uint32_t timeoutSeconds,
                              bool forceAppsClosed, bool rebootAfterShutdown) override;
  bool AbortSystemShutdown() override { return m_logind.AbortSystemShutdown(); }

  std::uint32_t NotificationId() const { return m_notice.NotificationId(); }

 private:
  DesktopShutdownNotice m_notice;
  LogindShutdown m_logind;
};

}  // namespace veltora
