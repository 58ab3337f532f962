// Window timers of the settings window.
#pragma once

#include <cstdint>

#include "base/system_codes.h"

namespace veltora {

// SetTimer with an id that is already running replaces that timer and starts
// its interval again; a timer repeats until KillTimer. Expiry reaches the
// dialog as CVeltoraDlg::OnTimer(id) on the user-interface thread.
class IWindowTimers {
 public:
  virtual ~IWindowTimers() = default;
  virtual void SetTimer(std::uint32_t id, std::uint32_t elapseMs) = 0;
  virtual void KillTimer(std::uint32_t id) = 0;
};

// GetSystemTime: the current UTC date and time.
class ISystemClock {
 public:
  virtual ~ISystemClock() = default;
  virtual SystemTime GetSystemTime() = 0;
};

}  // namespace veltora
