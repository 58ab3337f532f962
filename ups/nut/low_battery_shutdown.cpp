/*
 * Turns the delayed power-off into power flags on NutDriverState, the first on battery and the
 * second low battery, as the log lines show. InitiateSystemShutdown sets on battery at once, and
 * low battery too when the delay is 0; otherwise Arm starts kTimerLowBattery. OnTimer re-arms
 * slice by slice until the delay is spent and then sets both flags. AbortSystemShutdown kills the
 * timer and clears both.
 */
#include "ups/nut/low_battery_shutdown.h"

#include <algorithm>

namespace veltora {

namespace {
// The largest positive 32-bit signed value: one timer slice of about 24.8 days.
constexpr std::uint64_t kLongestTimerMs = 0x7FFFFFFF;
}

LowBatteryShutdown::LowBatteryShutdown(IWindowTimers& timers, NutDriverState& state, Log log)
    : m_timers(timers), m_state(state), m_log(std::move(log)) {}

bool LowBatteryShutdown::LookupShutdownPrivilege(Luid& luid) {
  // No privilege is involved; the value only has to be stable.
  luid = Luid{19, 0};
  return true;
}

bool LowBatteryShutdown::InitiateSystemShutdown(const Text& /*message*/,
                                                std::uint32_t timeoutSeconds,
                                                bool /*forceAppsClosed*/,
                                                bool /*rebootAfterShutdown*/) {
  m_remainingMs = std::uint64_t{timeoutSeconds} * 1000;
  m_state.SetPower({true, timeoutSeconds == 0});
  if (m_log) {
    m_log("on battery: ups.status OB, and OB LB (upsmon shuts down) in " +
          std::to_string(timeoutSeconds) + " s");
  }
  if (timeoutSeconds != 0) Arm();
  return true;
}

bool LowBatteryShutdown::AbortSystemShutdown() {
  m_timers.KillTimer(kTimerLowBattery);
  m_remainingMs = 0;
  m_state.SetPower({false, false});
  if (m_log) m_log("mains back in time: ups.status OL, no LB");
  return true;
}

void LowBatteryShutdown::Arm() {
  // For example, a 30-day delay of 2,592,000,000 ms arms 2,147,483,647 ms first and keeps
  // 444,516,353 ms for the next expiry.
  const std::uint64_t now = std::min(m_remainingMs, kLongestTimerMs);
  m_remainingMs -= now;
  m_timers.SetTimer(kTimerLowBattery, static_cast<std::uint32_t>(now));
}

void LowBatteryShutdown::OnTimer(std::uint32_t id) {
  if (id != kTimerLowBattery) return;
  if (m_remainingMs != 0) {
    Arm();
    return;
  }
  m_timers.KillTimer(kTimerLowBattery);
  m_state.SetPower({true, true});
  if (m_log) m_log("shutdown delay over: ups.status OB LB");
}

}  // namespace veltora
