#include "app/headless/sd_event_timers.h"

#include <systemd/sd-event.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <utility>

namespace veltora {

SdEventWindowTimers::SdEventWindowTimers(sd_event* event, std::function<void(std::uint32_t)> onTimer,
                                         std::uint64_t slackUsec)
    : m_event(sd_event_ref(event)), m_onTimer(std::move(onTimer)), m_slackUsec(slackUsec) {}

SdEventWindowTimers::~SdEventWindowTimers() {
  for (auto& [id, timer] : m_timers) sd_event_source_disable_unref(timer.source);
  sd_event_unref(m_event);
}

std::uint64_t SdEventWindowTimers::AccuracyUsec(std::uint64_t intervalUsec) const {
  if (m_slackUsec != 0) return m_slackUsec;
  if (intervalUsec < 1000000) return 1000;
  return intervalUsec / 100;
}

std::uint64_t SdEventWindowTimers::StartUsec() const {
  if (m_dueUsec != 0) return m_dueUsec;
  // The loop's time of this wake-up, as sd_event_source_set_time_relative
  // counts; before the first wake-up, the clock's.
  std::uint64_t now = 0;
  sd_event_now(m_event, CLOCK_MONOTONIC, &now);
  return now;
}

void SdEventWindowTimers::SetTimer(std::uint32_t id, std::uint32_t elapseMs) {
  Timer& timer = m_timers[id];
  timer.owner = this;
  timer.id = id;
  timer.intervalUsec = std::uint64_t{elapseMs} * 1000;
  const std::uint64_t due = StartUsec() + timer.intervalUsec;
  int rc = 0;
  if (timer.source == nullptr) {
    rc = sd_event_add_time(m_event, &timer.source, CLOCK_MONOTONIC, due, AccuracyUsec(timer.intervalUsec),
                           &OnExpiry, &timer);
    // sd-event dispatches one source an iteration, the highest priority
    // first: a lazy expiry that is due when a telegram arrives must end its
    // pulse before the telegram starts the next one.
    if (rc >= 0 && m_slackUsec != 0) rc = sd_event_source_set_priority(timer.source, SD_EVENT_PRIORITY_IMPORTANT);
  } else {
    // A running timer starts its interval anew.
    rc = sd_event_source_set_time(timer.source, due);
    if (rc >= 0 && m_slackUsec == 0)
      rc = sd_event_source_set_time_accuracy(timer.source, AccuracyUsec(timer.intervalUsec));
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

int SdEventWindowTimers::OnExpiry(sd_event_source* source, std::uint64_t usec, void* data) {
  auto* timer = static_cast<Timer*>(data);
  SdEventWindowTimers& owner = *timer->owner;
  // Re-armed before the callback: a timer repeats until killed, and the
  // callback may kill or reset it. It repeats from now, as a window timer
  // does: a late expiry does not come again in a burst to catch up.
  sd_event_source_set_time_relative(source, timer->intervalUsec);
  sd_event_source_set_enabled(source, SD_EVENT_ONESHOT);
  if (owner.m_slackUsec != 0) owner.m_dueUsec = usec;
  if (owner.m_onTimer) owner.m_onTimer(timer->id);
  owner.m_dueUsec = 0;
  return 0;
}

}  // namespace veltora
