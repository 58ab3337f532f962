// The delayed power-off and its abort on Linux: systemd-logind's scheduled
// shutdown on the system bus (sd-bus). Shared by the tray program, which adds
// a desktop notification (desktop_notification.h), and by veltorad.
//
// logind holds one schedule for the whole machine. This adapter only ever
// calls off a power-off it scheduled itself: an administrator's
// "shutdown +10" that comes first is left alone, and one that would come
// later is put back when the program's own schedule is called off.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/repeated_failure_log.h"
#include "ups/linux/logind_manager.h"
#include "ups/shutdown_platform.h"

namespace veltora {

class LogindShutdown : public IShutdownPlatform {
 public:
  // Receives one line per failure, without the trailing newline. A failure
  // repeated with every telegram is logged once a minute with a count
  // (RepeatedFailureLog), and its end once.
  using LogSink = std::function<void(const std::string&)>;

  // What happened, for the program's log and the desktop notification.
  struct Events {
    // This program's power-off is scheduled for whenUsec (wall clock, µs
    // since the epoch), delaySeconds from now.
    std::function<void(const Text& message, std::uint64_t whenUsec, std::uint32_t delaySeconds)>
        scheduled;
    // logind answered the cancel: wasPending false when nothing was left.
    std::function<void(bool wasPending)> cancelled;
    // Someone else's power-off (at foreign.usec) comes no later than the one
    // asked for, so it stands in for it and nothing is scheduled.
    std::function<void(const ScheduledShutdown& foreign)> foreignKept;
    // On mains: someone else's power-off is left pending (restored: it had
    // been replaced by this program's earlier one and is put back).
    std::function<void(const ScheduledShutdown& foreign, bool restored)> foreignLeft;
    // The end of a failure ("... accepted again after N failed attempts");
    // to the log sink when not set.
    std::function<void(const std::string& line)> recovered;
  };

  // Every logind call waits at most this long for its answer.
  static constexpr int kCallTimeoutMs = int(LogindManager::kCallTimeoutUsec / 1000);

  // The LUID handed out for the shutdown privilege. Linux has no token
  // privileges; the value only has to be stable.
  static constexpr Luid kShutdownLuid{19, 0};

  // dryRun schedules logind's "dry-poweroff": everything happens except the
  // power-off itself. clock: for the repeated-failure rule (monotonic clock
  // when null).
  explicit LogindShutdown(bool dryRun = false, LogSink log = {}, Events events = {},
                          IMonotonicClock* clock = nullptr);
  ~LogindShutdown() override;
  // Before anything is scheduled (a service reads its setting after start).
  void SetDryRun(bool dryRun) { m_dryRun = dryRun; }
  bool DryRun() const { return m_dryRun; }
  LogindShutdown(const LogindShutdown&) = delete;
  LogindShutdown& operator=(const LogindShutdown&) = delete;

  bool LookupShutdownPrivilege(Luid& luid) override;
  bool EnableShutdownPrivilege(const Luid& luid) override;
  bool InitiateSystemShutdown(const Text& message, std::uint32_t timeoutSeconds,
                              bool forceAppsClosed, bool rebootAfterShutdown) override;
  bool AbortSystemShutdown() override;

  // After a restart: the power-off at usec that this program scheduled before
  // is still pending, and is its own again. True when logind still holds
  // exactly that schedule; false (nothing adopted) otherwise.
  bool Adopt(std::uint64_t usec);
  // The wall-clock time of this program's pending power-off, 0 for none.
  std::uint64_t OwnScheduleUsec() const { return m_ownUsec; }

  // Why the last power-off request failed (the D-Bus error: name and
  // text); none after a request that succeeded.
  const std::optional<std::string>& ScheduleRefusal() const { return m_scheduleRefusal; }

  LogindManager& Manager() { return m_logind; }

 private:
  bool m_dryRun;
  LogSink m_log;
  Events m_events;
  std::unique_ptr<IMonotonicClock> m_ownClock;
  LogindManager m_logind;
  RepeatedFailureLog m_wallFailures;
  RepeatedFailureLog m_scheduleFailures;
  RepeatedFailureLog m_cancelFailures;
  std::uint64_t m_ownUsec = 0;
  std::optional<std::string> m_scheduleRefusal;
  // A later power-off of someone else's that this program's replaced.
  std::optional<ScheduledShutdown> m_replaced;
  // Someone else's earlier power-off that stands in for this program's.
  std::optional<ScheduledShutdown> m_standIn;
};

}  // namespace veltora
