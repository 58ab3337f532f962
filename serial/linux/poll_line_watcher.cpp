#include "serial/linux/poll_line_watcher.h"

#include <poll.h>

#include <cerrno>
#include <utility>

namespace veltora {

int PollLineWatcher::Watch(int fd, std::function<void()> onReady) {
  m_fd = fd;
  m_onReady = std::move(onReady);
  return 0;
}

void PollLineWatcher::Unwatch() {
  m_fd = -1;
  m_onReady = nullptr;
}

bool PollLineWatcher::RunOnce(std::chrono::milliseconds timeout) {
  if (m_fd < 0) {
    pollfd none{};
    (void)::poll(&none, 0, int(timeout.count()));
    return false;
  }
  pollfd pfd{m_fd, POLLIN, 0};
  if (::poll(&pfd, 1, int(timeout.count())) <= 0 || (pfd.revents & POLLIN) == 0) return false;
  ++m_dispatches;
  // A copy: the call may replace the watch (a close and open from the sink).
  const std::function<void()> onReady = m_onReady;
  onReady();
  return true;
}

}  // namespace veltora
