// Window timers of the settings window on QTimers.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>

#include "base/window_timers.h"

class QTimer;

namespace veltora {

class QtWindowTimers : public QObject, public IWindowTimers {
 public:
  // onTimer runs on the UI thread at each expiry, until KillTimer.
  explicit QtWindowTimers(std::function<void(std::uint32_t)> onTimer, QObject* parent = nullptr);

  void SetTimer(std::uint32_t id, std::uint32_t elapseMs) override;
  void KillTimer(std::uint32_t id) override;
  // The window is gone: every timer ends with it.
  void KillAll();
  bool IsRunning(std::uint32_t id) const;

 private:
  std::function<void(std::uint32_t)> m_onTimer;
  std::map<std::uint32_t, QTimer*> m_timers;
};

}  // namespace veltora
