// The shutdown of a NUT driver: the core's delayed power-off becomes the UPS
// status NUT understands. The request sets "OB" at once and "OB LB" when the
// delay has run out, so that upsmon on every machine shuts down the standard
// way, the primary last; the abort clears both back to "OL".
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/window_timers.h"
#include "ups/nut_driver_state.h"
#include "ups/shutdown_platform.h"

namespace veltora {

class LowBatteryShutdown : public IShutdownPlatform {
 public:
  using Log = std::function<void(const std::string&)>;

  // timers: a set of its own, whose expiry reaches OnTimer.
  LowBatteryShutdown(IWindowTimers& timers, NutDriverState& state, Log log = {});

  bool LookupShutdownPrivilege(Luid& luid) override;
  bool EnableShutdownPrivilege(const Luid&) override { return true; }
  bool InitiateSystemShutdown(const Text& message, std::uint32_t timeoutSeconds,
                              bool forceAppsClosed, bool rebootAfterShutdown) override;
  bool AbortSystemShutdown() override;

  void OnTimer(std::uint32_t id);

  // Apart from the dialog's timer ids, so one set of timers can serve both.
  static constexpr std::uint32_t kTimerLowBattery = 100;

 private:
  void Arm();

  IWindowTimers& m_timers;
  NutDriverState& m_state;
  Log m_log;
  // What is left of the delay beyond the part the timer counts now: a timer
  // counts at most about 24 days at a time.
  std::uint64_t m_remainingMs = 0;
};

}  // namespace veltora
