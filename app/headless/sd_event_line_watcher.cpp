#include "app/headless/sd_event_line_watcher.h"

#include <sys/epoll.h>
#include <systemd/sd-event.h>

#include <cerrno>
#include <utility>

namespace veltora {

int SdEventLineWatcher::Watch(int fd, std::function<void()> onReady) {
  Unwatch();
  if (m_event == nullptr) return -EINVAL;
  const int rc = sd_event_add_io(m_event, &m_source, fd, EPOLLIN, &OnReady, this);
  if (rc < 0) {
    m_source = nullptr;
    return rc;
  }
  m_onReady = std::move(onReady);
  return 0;
}

void SdEventLineWatcher::Unwatch() {
  // From inside its own callback sd-event only detaches the source and frees
  // it once the callback is over, so the descriptor can be closed at once.
  m_source = sd_event_source_disable_unref(m_source);
  m_onReady = nullptr;
}

int SdEventLineWatcher::OnReady(sd_event_source* /*source*/, int /*fd*/, std::uint32_t /*events*/,
                                void* self) {
  // A copy: the call may end this watch and start another.
  const std::function<void()> onReady = static_cast<SdEventLineWatcher*>(self)->m_onReady;
  if (onReady) onReady();
  return 0;
}

}  // namespace veltora
