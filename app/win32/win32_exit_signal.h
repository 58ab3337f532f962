// The name through which an installer ends a running Veltora.exe in any
// session, also when it runs as SYSTEM: a global event of each process,
// "Global\<instance GUID>_Exit_<process id>", that only administrators and
// the system may signal. Signalled, it gives the settings window the exit
// command of the tray menu, so the icon goes and the port is released.
#pragma once

#include "base/win32/win32_api.h"
#include "base/win32/win32_window_context.h"

#include <string>

namespace veltora::win32 {

class Win32ExitSignal {
 public:
  explicit Win32ExitSignal(const WindowContext& context);
  ~Win32ExitSignal();
  Win32ExitSignal(const Win32ExitSignal&) = delete;
  Win32ExitSignal& operator=(const Win32ExitSignal&) = delete;

  // The event's name for a process.
  static std::wstring NameFor(DWORD processId);
  // False when the event could not be made ours (the name taken by someone
  // else): the installer then finds the program still running.
  bool Listening() const { return m_wait != nullptr; }

 private:
  static void CALLBACK OnSignalled(void* self, BOOLEAN timedOut);

  const WindowContext& m_context;
  HANDLE m_event = nullptr;
  HANDLE m_wait = nullptr;
};

}  // namespace veltora::win32
