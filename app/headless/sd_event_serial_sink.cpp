/*
 * Moves notifications from any thread onto the loop: PostSerialNotify appends to a mutex-guarded
 * queue and bumps an eventfd, and the loop's I/O source on that eventfd runs OnWake, which drains
 * the queue into deliver.
 */
#include "app/headless/sd_event_serial_sink.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <cerrno>

namespace veltora {

SdEventSerialNotifySink::SdEventSerialNotifySink(
    sd_event* event, std::function<void(std::uintptr_t, std::intptr_t)> deliver)
    : m_deliver(std::move(deliver)) {
  // Non-blocking, so neither the posting thread's write nor the loop's read can wait; on failure
  // no source is added and Error reports it.
  m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_wakeFd < 0) {
    m_error = -errno;
    return;
  }
  const int rc = sd_event_add_io(event, &m_source, m_wakeFd, EPOLLIN, &OnWake, this);
  if (rc < 0) m_error = rc;
}

SdEventSerialNotifySink::~SdEventSerialNotifySink() {
  sd_event_source_disable_unref(m_source);
  if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void SdEventSerialNotifySink::PostSerialNotify(std::uint32_t wParam, std::intptr_t lParam) {
  {
    std::lock_guard lock(m_mutex);
    m_queue.emplace_back(wParam, lParam);
  }
  const std::uint64_t one = 1;
  (void)!::write(m_wakeFd, &one, sizeof one);
}

int SdEventSerialNotifySink::OnWake(sd_event_source* /*source*/, int fd, std::uint32_t /*events*/,
                                    void* self) {
  auto* sink = static_cast<SdEventSerialNotifySink*>(self);
  // Reading the eventfd resets its counter to zero, so several posts before one wake-up give a
  // single wake-up that drains them all.
  std::uint64_t count = 0;
  (void)!::read(fd, &count, sizeof count);
  // Taken one at a time: delivering may close the channel, and what the
  // worker posts meanwhile waits for the next wake-up.
  for (;;) {
    std::pair<std::uint32_t, std::intptr_t> next;
    {
      std::lock_guard lock(sink->m_mutex);
      if (sink->m_queue.empty()) break;
      next = sink->m_queue.front();
      sink->m_queue.pop_front();
    }
    if (sink->m_deliver) sink->m_deliver(next.first, next.second);
  }
  return 0;
}

}  // namespace veltora
