// Window timers of the settings window and the system clock.
#pragma once

#include "base/win32/win32_window_context.h"
#include "base/window_timers.h"

namespace veltora::win32 {

// SetTimer/KillTimer on the settings window; WM_TIMER reaches the dialog's
// OnTimer through the window's message routing.
class Win32Timers : public IWindowTimers {
 public:
  explicit Win32Timers(const WindowContext& context) : m_context(context) {}
  void SetTimer(std::uint32_t id, std::uint32_t elapseMs) override;
  void KillTimer(std::uint32_t id) override;

 private:
  const WindowContext& m_context;
};

class Win32Clock : public ISystemClock {
 public:
  SystemTime GetSystemTime() override;
};

}  // namespace veltora::win32
