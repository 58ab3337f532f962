// The core's window timers on sd-event time sources (CLOCK_MONOTONIC).
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "app/window_timers.h"

typedef struct sd_event sd_event;
typedef struct sd_event_source sd_event_source;

namespace veltora {

class SdEventWindowTimers : public IWindowTimers {
 public:
  // onTimer(id) runs on the loop at each expiry, until KillTimer.
  SdEventWindowTimers(sd_event* event, std::function<void(std::uint32_t)> onTimer);
  ~SdEventWindowTimers() override;
  SdEventWindowTimers(const SdEventWindowTimers&) = delete;
  SdEventWindowTimers& operator=(const SdEventWindowTimers&) = delete;

  // Short timers (the 200 ms pulse) fire within a millisecond; longer ones
  // may be late by up to 1 % so the kernel can batch wake-ups.
  void SetTimer(std::uint32_t id, std::uint32_t elapseMs) override;
  void KillTimer(std::uint32_t id) override;
  // Every timer stops (the dialog is gone).
  void KillAll();
  bool IsRunning(std::uint32_t id) const;

 private:
  struct Timer {
    SdEventWindowTimers* owner = nullptr;
    std::uint32_t id = 0;
    std::uint64_t intervalUsec = 0;
    sd_event_source* source = nullptr;
  };
  static int OnExpiry(sd_event_source* source, std::uint64_t usec, void* timer);

  sd_event* m_event;
  std::function<void(std::uint32_t)> m_onTimer;
  std::map<std::uint32_t, Timer> m_timers;  // nodes stay put: sources point at them
};

}  // namespace veltora
