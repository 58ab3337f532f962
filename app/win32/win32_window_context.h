// What the Win32 adapters share about the settings window: the program's
// module, the window handle once it exists, and the two registered messages.
// Adapters are built before the window; they read the handle when they act.
#pragma once

#include "app/win32/win32_api.h"

#include <atomic>
#include <cstdint>

namespace veltora::win32 {

class WindowContext {
 public:
  explicit WindowContext(HINSTANCE instance) : m_instance(instance) {}

  HINSTANCE Instance() const { return m_instance; }
  // Read from the serial worker as well, hence atomic.
  HWND Window() const { return m_window.load(); }
  void SetWindow(HWND window) { m_window.store(window); }

  // Icons by resource id, loaded once with LoadIconW (shared icons live as
  // long as the module).
  HICON Icon(std::uint32_t id) const {
    return LoadIconW(m_instance, MAKEINTRESOURCEW(static_cast<WORD>(id)));
  }

 private:
  HINSTANCE m_instance;
  std::atomic<HWND> m_window{nullptr};
};

// RegisterWindowMessageW("CSerialWnd_DefaultComMsg"), registered once.
UINT SerialNotifyMessage();
// RegisterWindowMessageW("TaskbarCreated"), registered once.
UINT TaskbarCreatedMessage();

}  // namespace veltora::win32
