#include "tray/linux/sd_bus_qt_source.h"

#include <poll.h>
#include <time.h>

#include <utility>

namespace veltora {

namespace {

// Messages handled in one activation before the loop gets its turn again: a
// peer that floods the connection cannot hold the UI thread.
constexpr int kDispatchBatch = 64;

std::uint64_t MonotonicMicroseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::uint64_t(now.tv_sec) * 1000000u + std::uint64_t(now.tv_nsec) / 1000u;
}

}  // namespace

SdBusQtSource::SdBusQtSource(sd_bus* bus, std::function<void(int)> lost, QObject* parent)
    : QObject(parent), m_bus(sd_bus_ref(bus)), m_lostHook(std::move(lost)) {
  m_timer.setSingleShot(true);
  m_timer.setTimerType(Qt::PreciseTimer);
  connect(&m_timer, &QTimer::timeout, this, &SdBusQtSource::Dispatch);
  const int fd = sd_bus_get_fd(m_bus);
  if (fd < 0) {
    // Reported from the loop: the owner is not yet ready for it here.
    QMetaObject::invokeMethod(this, [this, fd] { Lose(fd); }, Qt::QueuedConnection);
    return;
  }
  m_read = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  m_write = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
  m_write->setEnabled(false);
  connect(m_read.get(), &QSocketNotifier::activated, this, &SdBusQtSource::Dispatch);
  connect(m_write.get(), &QSocketNotifier::activated, this, &SdBusQtSource::Dispatch);
  Rearm();
}

SdBusQtSource::~SdBusQtSource() { sd_bus_unref(m_bus); }

void SdBusQtSource::Dispatch() {
  if (m_lost || m_dispatching) return;
  m_dispatching = true;
  int r = 0;
  for (int i = 0; i < kDispatchBatch; ++i) {
    r = sd_bus_process(m_bus, nullptr);
    if (r <= 0) break;
  }
  m_dispatching = false;
  if (r < 0) {
    Lose(r);
    return;
  }
  Rearm();
}

void SdBusQtSource::Rearm() {
  if (m_lost || m_dispatching || !m_read) return;
  const int events = sd_bus_get_events(m_bus);
  if (events < 0) {
    Lose(events);
    return;
  }
  m_read->setEnabled((events & POLLIN) != 0);
  m_write->setEnabled((events & POLLOUT) != 0);

  std::uint64_t deadline = UINT64_MAX;
  const int r = sd_bus_get_timeout(m_bus, &deadline);
  if (r < 0) {
    Lose(r);
    return;
  }
  if (r == 0 || deadline == UINT64_MAX) {
    m_timer.stop();
    m_deadline = UINT64_MAX;
    return;
  }
  if (deadline == m_deadline && m_timer.isActive()) return;
  const std::uint64_t now = MonotonicMicroseconds();
  // Rounded up: a timer that fires before the deadline finds nothing due.
  const std::uint64_t waitUs = deadline > now ? deadline - now : 0;
  const std::uint64_t waitMs = (waitUs + 999) / 1000;
  m_deadline = deadline;
  m_timer.start(int(waitMs > 0x7fffffffu ? 0x7fffffff : waitMs));
}

void SdBusQtSource::Lose(int error) {
  if (m_lost) return;
  m_lost = true;
  if (m_read) m_read->setEnabled(false);
  if (m_write) m_write->setEnabled(false);
  m_timer.stop();
  // Called last: the owner may drop this source in answer.
  const auto tell = std::move(m_lostHook);
  if (tell) tell(error);
}

}  // namespace veltora
