#include "app/linux/qt_window_timers.h"

#include <QTimer>

#include <utility>

namespace veltora {

QtWindowTimers::QtWindowTimers(std::function<void(std::uint32_t)> onTimer, QObject* parent)
    : QObject(parent), m_onTimer(std::move(onTimer)) {}

void QtWindowTimers::SetTimer(std::uint32_t id, std::uint32_t elapseMs) {
  QTimer*& timer = m_timers[id];
  if (timer == nullptr) {
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this, id] {
      if (m_onTimer) m_onTimer(id);
    });
  }
  // The pulse is 200 ms and must look like one; the 5 s watchdog may drift by
  // the few percent a coarse timer allows.
  const Qt::TimerType type = elapseMs < 1000 ? Qt::PreciseTimer : Qt::CoarseTimer;
  if (timer->timerType() != type) timer->setTimerType(type);
  // start() on a running timer starts its interval anew, as SetTimer does.
  timer->start(elapseMs > 0x7FFFFFFFu ? 0x7FFFFFFF : int(elapseMs));
}

void QtWindowTimers::KillTimer(std::uint32_t id) {
  if (auto it = m_timers.find(id); it != m_timers.end()) it->second->stop();
}

void QtWindowTimers::KillAll() {
  for (auto& entry : m_timers) entry.second->stop();
}

bool QtWindowTimers::IsRunning(std::uint32_t id) const {
  auto it = m_timers.find(id);
  return it != m_timers.end() && it->second->isActive();
}

}  // namespace veltora
