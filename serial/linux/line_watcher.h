// How the termios channel waits for its line: the program's own event loop
// watches one descriptor for it and calls back on the loop's thread, so the
// bytes reach the dialog without a thread of their own and without a hand-off
// between threads. Each loop has its adapter (sd-event, Qt, plain poll).
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "serial/serial_channel.h"

namespace veltora {

class ILineWatcher {
 public:
  virtual ~ILineWatcher() = default;
  // Calls onReady on the loop whenever fd is readable, until Unwatch. A
  // second Watch replaces the first, also from inside onReady. Returns 0 or
  // a negative errno.
  virtual int Watch(int fd, std::function<void()> onReady) = 0;
  // Stops watching; harmless when nothing is watched. Safe from inside
  // onReady; the descriptor may be closed right after it returns.
  virtual void Unwatch() = 0;
};

// The sink of a channel that is driven by the loop: each notification goes
// to deliver at once, on the loop, from inside the channel's wake-up.
class DirectSerialNotifySink : public ISerialNotifySink {
 public:
  explicit DirectSerialNotifySink(std::function<void(std::uintptr_t, std::intptr_t)> deliver)
      : m_deliver(std::move(deliver)) {}
  void PostSerialNotify(std::uint32_t wParam, std::intptr_t lParam) override {
    if (m_deliver) m_deliver(wParam, lParam);
  }

 private:
  std::function<void(std::uintptr_t, std::intptr_t)> m_deliver;
};

}  // namespace veltora
