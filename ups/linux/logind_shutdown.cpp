#include "ups/linux/logind_shutdown.h"

#include <cstdio>
#include <ctime>
#include <utility>

#include "base/linux/monotonic_clock.h"
#include "base/utf8.h"

namespace veltora {

namespace {

constexpr std::uint64_t kUsecPerSecond = 1000000;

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

IMonotonicClock& ClockOr(IMonotonicClock* clock, std::unique_ptr<IMonotonicClock>& own) {
  if (clock != nullptr) return *clock;
  own = std::make_unique<MonotonicClock>();
  return *own;
}

}  // namespace

LogindShutdown::LogindShutdown(bool dryRun, LogSink log, Events events, IMonotonicClock* clock)
    : m_dryRun(dryRun),
      m_log(log ? std::move(log) : LogSink(WriteToStderr)),
      m_events(std::move(events)),
      m_wallFailures(ClockOr(clock, m_ownClock), m_log, "veltora: wall message set again",
                     m_events.recovered),
      m_scheduleFailures(clock ? *clock : *m_ownClock, m_log,
                         "veltora: shutdown request accepted again", m_events.recovered),
      m_cancelFailures(clock ? *clock : *m_ownClock, m_log, "veltora: shutdown abort works again",
                       m_events.recovered) {}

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
  const std::uint64_t when =
      RealtimeNowUsec() + static_cast<std::uint64_t>(timeoutSeconds) * kUsecPerSecond;

  // logind keeps one schedule; look at it before replacing it. When it cannot
  // be read, the request goes ahead: protection comes first.
  ScheduledShutdown current;
  const bool known = !m_logind.GetScheduledShutdown(current).has_value();
  m_standIn.reset();
  if (known && current.Pending() && current.usec != m_ownUsec) {
    if (current.usec <= when) {
      // The machine goes down no later than asked without any help.
      m_standIn = current;
      if (m_events.foreignKept) m_events.foreignKept(current);
      m_scheduleFailures.Succeeded();
      m_scheduleRefusal.reset();
      return true;
    }
    m_replaced = current;
  }

  std::string type = rebootAfterShutdown ? "reboot" : "poweroff";
  if (m_dryRun) type = "dry-" + type;
  // One round trip for both: the wall message goes first, so logind has it
  // when it takes the schedule. A wall message refused does not hold up the
  // power-off.
  const LogindManager::ScheduleReplies replies = m_logind.ScheduleShutdownWithWallMessage(
      Utf16ToUtf8(message).value_or(std::string()), type, when);
  if (replies.wallMessage) {
    m_wallFailures.Failed("veltora: wall message not set: " + *replies.wallMessage);
  } else {
    m_wallFailures.Succeeded();
  }
  if (replies.schedule) {
    m_scheduleFailures.Failed("veltora: shutdown request failed: " + *replies.schedule);
    m_scheduleRefusal = replies.schedule;
    return false;
  }
  m_scheduleFailures.Succeeded();
  m_scheduleRefusal.reset();
  m_ownUsec = when;
  if (m_events.scheduled) m_events.scheduled(message, when, timeoutSeconds);
  return true;
}

bool LogindShutdown::AbortSystemShutdown() {
  if (m_standIn) {
    // Nothing of ours to call off; someone else's power-off stays.
    const ScheduledShutdown foreign = *m_standIn;
    m_standIn.reset();
    if (m_events.foreignLeft) m_events.foreignLeft(foreign, false);
    return true;
  }
  ScheduledShutdown current;
  const bool known = !m_logind.GetScheduledShutdown(current).has_value();
  if (known && current.Pending() && current.usec != m_ownUsec) {
    // Someone scheduled their own power-off over ours: it is theirs now.
    m_ownUsec = 0;
    m_replaced.reset();
    if (m_events.foreignLeft) m_events.foreignLeft(current, false);
    return true;
  }

  bool cancelled = false;
  if (auto error = m_logind.CancelScheduledShutdown(cancelled)) {
    // The schedule may still stand, so it stays ours.
    m_cancelFailures.Failed("veltora: shutdown abort failed: " + *error);
    return false;
  }
  m_cancelFailures.Succeeded();
  m_ownUsec = 0;
  if (m_events.cancelled) m_events.cancelled(cancelled);

  if (m_replaced) {
    const ScheduledShutdown foreign = *m_replaced;
    m_replaced.reset();
    if (foreign.usec > RealtimeNowUsec()) {
      if (auto error = m_logind.ScheduleShutdown(foreign.type, foreign.usec)) {
        m_log("veltora: the power-off scheduled by someone else could not be put back: " + *error);
      } else if (m_events.foreignLeft) {
        m_events.foreignLeft(foreign, true);
      }
    }
  }
  if (!cancelled) {
    m_log("veltora: shutdown abort failed: no shutdown was scheduled");
    return false;
  }
  return true;
}

bool LogindShutdown::Adopt(std::uint64_t usec) {
  ScheduledShutdown current;
  if (usec == 0 || m_logind.GetScheduledShutdown(current).has_value()) return false;
  if (!current.Pending() || current.usec != usec) return false;
  m_ownUsec = usec;
  return true;
}

}  // namespace veltora
