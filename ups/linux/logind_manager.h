// systemd-logind's Manager on the system bus, through sd-bus: the scheduled
// shutdown and its wall message. Every call is synchronous and bounded.
//
// The connection is made, handshake and all, before it is needed (at
// construction, and at once when it is found lost), so that a battery
// telegram costs logind's round trips and nothing more.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

typedef struct sd_bus sd_bus;

namespace veltora {

// logind's ScheduledShutdown property: the type ("poweroff", ...) and the
// wall-clock time in microseconds since the epoch. With none scheduled,
// systemd-logind reports ("", UINT64_MAX), its "infinity"; 0 is taken as
// none as well.
struct ScheduledShutdown {
  std::string type;
  std::uint64_t usec = 0;
  bool Pending() const { return !type.empty() && usec != 0 && usec != UINT64_MAX; }
};

class LogindManager {
 public:
  // logind answers at once (polkit decides without asking the user, as
  // interactive authorisation is not requested), so the bound only matters
  // when the bus or logind hangs.
  static constexpr std::uint64_t kCallTimeoutUsec = 5000000;

  // Connects to the system bus ($DBUS_SYSTEM_BUS_ADDRESS, else the standard
  // socket) right away; when that fails, again at the next call.
  LogindManager();
  ~LogindManager();
  LogindManager(const LogindManager&) = delete;
  LogindManager& operator=(const LogindManager&) = delete;

  // Each returns nullopt on success, else the reason as
  // "org.freedesktop.DBus.Error.Name: message".
  std::optional<std::string> ScheduleShutdown(const std::string& type, std::uint64_t usec);
  // SetWallMessage(text, true) and ScheduleShutdown(type, usec) sent back to
  // back, then both answers collected: one round trip instead of two. logind
  // handles one connection's calls in order, so the schedule finds the wall
  // message in place. Either may fail without the other.
  struct ScheduleReplies {
    std::optional<std::string> wallMessage;
    std::optional<std::string> schedule;
  };
  ScheduleReplies ScheduleShutdownWithWallMessage(const std::string& text, const std::string& type,
                                                  std::uint64_t usec);
  // cancelled: logind's answer, false when nothing was scheduled.
  std::optional<std::string> CancelScheduledShutdown(bool& cancelled);
  std::optional<std::string> GetScheduledShutdown(ScheduledShutdown& scheduled);

 private:
  std::optional<std::string> Connect();
  void DropConnection();
  // After a call: a connection found lost is replaced now rather than at the
  // next telegram.
  void ReconnectIfLost();

  sd_bus* m_bus = nullptr;
};

}  // namespace veltora
