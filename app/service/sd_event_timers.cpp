/*
 * Gives the core repeating window timers on an sd-event loop. Each id maps to one Timer node
 * holding its interval and a one-shot CLOCK_MONOTONIC source. OnExpiry re-arms the source before
 * calling onTimer, so an id keeps firing until KillTimer switches its source off. Kill only
 * disables a source, so SetTimer reuses it. The object holds a reference on the loop for its life,
 * and the destructor drops every source before releasing the loop.
 */
#include "app/service/sd_event_timers.h"

#include <systemd/sd-event.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <utility>

namespace veltora {

namespace {

// For example, the 200 ms pulse (200000 µs) gets 1 ms accuracy, and the 5 s watchdog gets 5000000
// / 100 = 50000 µs, that is 1 %.
std::uint64_t AccuracyUsec(std::uint64_t intervalUsec) {
  if (intervalUsec < 1000000) return 1000;
  return intervalUsec / 100;
}

}  // namespace

SdEventWindowTimers::SdEventWindowTimers(sd_event* event, std::function<void(std::uint32_t)> onTimer)
    : m_event(sd_event_ref(event)), m_onTimer(std::move(onTimer)) {}

SdEventWindowTimers::~SdEventWindowTimers() {
  for (auto& [id, timer] : m_timers) sd_event_source_disable_unref(timer.source);
  sd_event_unref(m_event);
}

void SdEventWindowTimers::SetTimer(std::uint32_t id, std::uint32_t elapseMs) {
  // operator[] makes the node on first use; map nodes never move, so the &timer given to the
  // source as its data stays valid.
  Timer& timer = m_timers[id];
  timer.owner = this;
  timer.id = id;
  // Widening before the multiply keeps any elapseMs, up to 2^32 - 1, from overflowing.
  timer.intervalUsec = std::uint64_t{elapseMs} * 1000;
  int rc = 0;
  if (timer.source == nullptr) {
    rc = sd_event_add_time_relative(m_event, &timer.source, CLOCK_MONOTONIC, timer.intervalUsec,
                                    AccuracyUsec(timer.intervalUsec), &OnExpiry, &timer);
  } else {
    // A running timer starts its interval anew.
    rc = sd_event_source_set_time_relative(timer.source, timer.intervalUsec);
    if (rc >= 0) rc = sd_event_source_set_time_accuracy(timer.source, AccuracyUsec(timer.intervalUsec));
    // After KillTimer the source is OFF, so it is switched back to one-shot here.
    if (rc >= 0) rc = sd_event_source_set_enabled(timer.source, SD_EVENT_ONESHOT);
  }
  if (rc < 0) {
    // Only out of memory gets here; the watchdog would then never fire, so
    // say so rather than fail quietly.
    std::fprintf(stderr, "veltora: cannot set timer %u: %s\n", id, std::strerror(-rc));
  }
}

void SdEventWindowTimers::KillTimer(std::uint32_t id) {
  auto it = m_timers.find(id);
  if (it != m_timers.end() && it->second.source != nullptr)
    sd_event_source_set_enabled(it->second.source, SD_EVENT_OFF);
}

void SdEventWindowTimers::KillAll() {
  for (auto& [id, timer] : m_timers) {
    if (timer.source != nullptr) sd_event_source_set_enabled(timer.source, SD_EVENT_OFF);
  }
}

bool SdEventWindowTimers::IsRunning(std::uint32_t id) const {
  auto it = m_timers.find(id);
  if (it == m_timers.end() || it->second.source == nullptr) return false;
  int enabled = SD_EVENT_OFF;
  sd_event_source_get_enabled(it->second.source, &enabled);
  return enabled != SD_EVENT_OFF;
}

// The data is the Timer node given at creation; its owner pointer reaches the callback.
int SdEventWindowTimers::OnExpiry(sd_event_source* source, std::uint64_t /*usec*/, void* data) {
  auto* timer = static_cast<Timer*>(data);
  // Re-armed before the callback: a timer repeats until killed, and the
  // callback may kill or reset it.
  sd_event_source_set_time_relative(source, timer->intervalUsec);
  sd_event_source_set_enabled(source, SD_EVENT_ONESHOT);
  if (timer->owner->m_onTimer) timer->owner->m_onTimer(timer->id);
  return 0;
}

}  // namespace veltora
