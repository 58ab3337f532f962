// systemd-logind's Manager on the system bus, through sd-bus: the scheduled
// shutdown and its wall message. Every call is synchronous and bounded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

typedef struct sd_bus sd_bus;

namespace veltora {

// logind's ScheduledShutdown property: the type ("poweroff", ...) and the
// wall-clock time in microseconds since the epoch; usec 0 when none.
struct ScheduledShutdown {
  std::string type;
  std::uint64_t usec = 0;
  bool Pending() const { return usec != 0; }
};

class LogindManager {
 public:
  // logind answers at once (polkit decides without asking the user, as
  // interactive authorisation is not requested), so the bound only matters
  // when the bus or logind hangs.
  static constexpr std::uint64_t kCallTimeoutUsec = 5000000;

  // Connects to the system bus ($DBUS_SYSTEM_BUS_ADDRESS, else the standard
  // socket) at the first call, and again after a connection was lost.
  LogindManager() = default;
  ~LogindManager();
  LogindManager(const LogindManager&) = delete;
  LogindManager& operator=(const LogindManager&) = delete;

  // Each returns nullopt on success, else the reason as
  // "org.freedesktop.DBus.Error.Name: message".
  std::optional<std::string> SetWallMessage(const std::string& text, bool enable);
  std::optional<std::string> ScheduleShutdown(const std::string& type, std::uint64_t usec);
  // cancelled: logind's answer, false when nothing was scheduled.
  std::optional<std::string> CancelScheduledShutdown(bool& cancelled);
  std::optional<std::string> GetScheduledShutdown(ScheduledShutdown& scheduled);

 private:
  std::optional<std::string> Connect();
  void DropConnection();

  sd_bus* m_bus = nullptr;
};

}  // namespace veltora
