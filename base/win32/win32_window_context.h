// What the Win32 adapters share about the settings window: the program's
// module, the window handle once it exists, and the two registered messages.
// Adapters are built before the window; they read the handle when they act.
#pragma once

#include "base/win32/win32_api.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace veltora::win32 {

class WindowContext {
 public:
  explicit WindowContext(HINSTANCE instance) : m_instance(instance) {}

  HINSTANCE Instance() const { return m_instance; }
  // Read from the serial worker as well, hence atomic.
  HWND Window() const { return m_window.load(); }
  void SetWindow(HWND window) { m_window.store(window); }

  // EndDialog: the modal loop ends after the message in hand.
  void RequestEnd(int result) {
    m_endResult = result;
    m_endRequested = true;
  }
  bool EndRequested() const { return m_endRequested; }
  int EndResult() const { return m_endResult; }
  void ResetEnd() {
    m_endRequested = false;
    m_endResult = 0;
  }

  // Icons by resource id, loaded once with LoadIconW (shared icons live as
  // long as the module).
  HICON Icon(std::uint32_t id) const {
    return LoadIconW(m_instance, MAKEINTRESOURCEW(static_cast<WORD>(id)));
  }

 private:
  HINSTANCE m_instance;
  std::atomic<HWND> m_window{nullptr};
  bool m_endRequested = false;
  int m_endResult = 0;
};

// The program file's name without its extension: the caption of the
// program's message boxes.
std::wstring ApplicationTitle();

// RegisterWindowMessageW("CSerialWnd_DefaultComMsg"), registered once.
UINT SerialNotifyMessage();
// RegisterWindowMessageW("TaskbarCreated"), registered once.
UINT TaskbarCreatedMessage();

}  // namespace veltora::win32
