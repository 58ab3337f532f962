// The core's window timers on sd-event time sources (CLOCK_MONOTONIC).
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "base/window_timers.h"

typedef struct sd_event sd_event;
typedef struct sd_event_source sd_event_source;

namespace veltora {

class SdEventWindowTimers : public IWindowTimers {
 public:
  // A slack that lets timers wait for the loop's next wake-up when something
  // else wakes it about once a second. sd-event wakes for a timer at the last
  // minute boundary (its own each boot) before deadline + slack: with 61 s
  // that is always more than 1 s after the deadline.
  static constexpr std::uint64_t kSlackUntilNextWakeUpUsec = 61000000;

  // onTimer(id) runs on the loop at each expiry, until KillTimer.
  //
  // slackUsec 0: exact. Short timers (the 200 ms pulse) fire within a
  // millisecond; longer ones may be late by up to 1 % so the kernel can batch
  // wake-ups.
  //
  // slackUsec > 0: lazy, for timers whose expiry only has to be handled before
  // whatever the loop wakes for next. An expiry may wait up to slackUsec for
  // such a wake-up rather than cause one (sd-event's accuracy), is then
  // handled before anything else that woke the loop (a higher priority than
  // the line and the notifications), and a timer set while it is handled
  // counts from when it was due, so a late expiry starts what follows on the
  // same time line as an exact one would.
  SdEventWindowTimers(sd_event* event, std::function<void(std::uint32_t)> onTimer,
                      std::uint64_t slackUsec = 0);
  ~SdEventWindowTimers() override;
  SdEventWindowTimers(const SdEventWindowTimers&) = delete;
  SdEventWindowTimers& operator=(const SdEventWindowTimers&) = delete;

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
  std::uint64_t AccuracyUsec(std::uint64_t intervalUsec) const;
  // What a timer set now counts from (CLOCK_MONOTONIC, µs).
  std::uint64_t StartUsec() const;

  sd_event* m_event;
  std::function<void(std::uint32_t)> m_onTimer;
  std::uint64_t m_slackUsec;
  std::uint64_t m_dueUsec = 0;  // while a lazy expiry is handled: when it was due
  std::map<std::uint32_t, Timer> m_timers;  // nodes stay put: sources point at them
};

}  // namespace veltora
