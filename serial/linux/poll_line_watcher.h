// The line watcher of a caller that runs its own loop around poll(2): tests
// and benchmarks, which decide when the line is looked at.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "serial/linux/line_watcher.h"

namespace veltora {

class PollLineWatcher : public ILineWatcher {
 public:
  int Watch(int fd, std::function<void()> onReady) override;
  void Unwatch() override;

  // Waits up to timeout for the watched descriptor and calls onReady once
  // when it is readable. True when it did.
  bool RunOnce(std::chrono::milliseconds timeout);
  bool IsWatching() const { return m_fd >= 0; }
  // How often onReady ran: each is a wake-up of the program's loop.
  std::uint64_t Dispatches() const { return m_dispatches; }

 private:
  int m_fd = -1;
  std::function<void()> m_onReady;
  std::uint64_t m_dispatches = 0;
};

}  // namespace veltora
