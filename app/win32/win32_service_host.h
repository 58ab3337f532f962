// The application's platform for the Windows service: nothing on screen, a
// message-only window receives the dialog's timers, the serial notifications
// and the service control requests, and its message loop is the modal run.
#pragma once

#include <cstdint>
#include <functional>

#include "app/app_platform.h"
#include "base/win32/win32_window_context.h"

namespace veltora::win32 {

struct ServiceHostHooks {
  // The application's main window changed (null: cleared).
  std::function<void(CVeltoraDlg*)> mainWindow;
  // After OnInitDialog, before the loop runs: the settings are read and the
  // port is open (or its failure shown). The place to report RUNNING.
  std::function<void(CVeltoraDlg&)> initialised;
  // A serial notification was handled by the dialog.
  std::function<void(std::uintptr_t wParam, std::intptr_t lParam)> serial;
  // A control posted with PostControl, on the loop.
  std::function<void(DWORD control)> control;
  // A timer of the service's own (id >= kServiceTimerBase).
  std::function<void(UINT_PTR id)> timer;
  // A message box the core asked for: nobody could close it.
  std::function<void(const Text& text)> message;
  // The modal run ended; nothing may reach the dialog any more.
  std::function<void()> windowDestroyed;
};

class Win32ServiceHost : public IAppPlatform {
 public:
  // Timer ids from here on belong to the service, below to the dialog.
  static constexpr UINT_PTR kServiceTimerBase = 0x7000;

  Win32ServiceHost(WindowContext& context, ServiceHostHooks hooks);
  ~Win32ServiceHost() override;
  Win32ServiceHost(const Win32ServiceHost&) = delete;
  Win32ServiceHost& operator=(const Win32ServiceHost&) = delete;

  // Creates the message-only window the adapters post to; false with
  // GetLastError set when it cannot.
  bool Create();

  void InitCommonControls(std::uint32_t) override {}
  void InitApplication() override {}
  void SetMainWindow(CVeltoraDlg* dialog) override;
  int MessageBox(const Text& text, std::uint32_t type) override;
  // OnCreate, OnInitDialog, then the message loop until EndModal.
  int DoModal(CVeltoraDlg& dialog) override;

  // Ends the modal run with this result (the dialog's EndDialog).
  void EndModal(int result);
  // From any thread (the service control handler): control reaches the
  // control hook on the loop. False when it could not be posted.
  bool PostControl(DWORD control);

  HWND Window() const { return m_window; }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  WindowContext& m_context;
  ServiceHostHooks m_hooks;
  HWND m_window = nullptr;
  CVeltoraDlg* m_dialog = nullptr;
};

}  // namespace veltora::win32
