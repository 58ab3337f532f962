// The serial line watched by the sd-event loop: the termios channel is called
// on the loop when its line has news, with no thread of its own.
#pragma once

#include <functional>

#include "serial/linux/line_watcher.h"

typedef struct sd_event sd_event;
typedef struct sd_event_source sd_event_source;

namespace veltora {

class SdEventLineWatcher : public ILineWatcher {
 public:
  explicit SdEventLineWatcher(sd_event* event) : m_event(event) {}
  ~SdEventLineWatcher() override { Unwatch(); }
  SdEventLineWatcher(const SdEventLineWatcher&) = delete;
  SdEventLineWatcher& operator=(const SdEventLineWatcher&) = delete;

  int Watch(int fd, std::function<void()> onReady) override;
  void Unwatch() override;
  bool IsWatching() const { return m_source != nullptr; }

 private:
  static int OnReady(sd_event_source* source, int fd, std::uint32_t events, void* self);

  sd_event* m_event;
  sd_event_source* m_source = nullptr;
  std::function<void()> m_onReady;
};

}  // namespace veltora
