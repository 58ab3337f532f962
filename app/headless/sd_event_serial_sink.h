// Carries the nut:// channel's notifications from its worker thread into the
// sd-event loop. The serial line needs none: the loop watches it
// (sd_event_line_watcher.h).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "serial/serial_channel.h"

typedef struct sd_event sd_event;
typedef struct sd_event_source sd_event_source;

namespace veltora {

// PostSerialNotify may be called from any thread; it queues and wakes the
// loop through an eventfd and never waits for the loop. deliver runs on the
// loop, once per posted notification, in the order they were posted.
class SdEventSerialNotifySink : public ISerialNotifySink {
 public:
  SdEventSerialNotifySink(sd_event* event, std::function<void(std::uintptr_t, std::intptr_t)> deliver);
  ~SdEventSerialNotifySink() override;
  SdEventSerialNotifySink(const SdEventSerialNotifySink&) = delete;
  SdEventSerialNotifySink& operator=(const SdEventSerialNotifySink&) = delete;

  // 0, or the negative errno of a failed set-up (no eventfd, no source).
  int Error() const { return m_error; }

  void PostSerialNotify(std::uint32_t wParam, std::intptr_t lParam) override;

 private:
  static int OnWake(sd_event_source* source, int fd, std::uint32_t events, void* self);

  std::function<void(std::uintptr_t, std::intptr_t)> m_deliver;
  int m_wakeFd = -1;
  int m_error = 0;
  sd_event_source* m_source = nullptr;
  std::mutex m_mutex;
  std::deque<std::pair<std::uint32_t, std::intptr_t>> m_queue;
};

}  // namespace veltora
