// Runs the settings window from template 102 as the application's modal
// dialog: creates it, routes its messages to the dialog object's handlers and
// runs the modal loop with the dialog's pre-translation.
#pragma once

#include "app/app_platform.h"
#include "app/veltora_dlg.h"
#include "base/win32/win32_window_context.h"
#include "ui/win32/win32_dialog_controls.h"

namespace veltora::win32 {

class Win32AppPlatform : public IAppPlatform {
 public:
  Win32AppPlatform(WindowContext& context, Win32DialogControls& controls)
      : m_context(context), m_controls(controls) {}

  void InitCommonControls(std::uint32_t classes) override;
  void InitApplication() override {}
  void SetMainWindow(CVeltoraDlg* dialog) override { m_mainWindow = dialog; }
  // The dialog while the application runs it, else null.
  CVeltoraDlg* MainWindow() const { return m_mainWindow; }
  int MessageBox(const Text& text, std::uint32_t type) override;
  int DoModal(CVeltoraDlg& dialog) override;

  // Called once when the modal loop first finds its queue empty (tests use
  // it to act on a running window; the program leaves it unset).
  void SetOnIdle(void (*onIdle)(void*), void* data) {
    m_onIdle = onIdle;
    m_onIdleData = data;
  }

  // The message box type as the program shows it: MB_OK without an icon of
  // its own gets the warning icon.
  static UINT MessageBoxType(std::uint32_t type);

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK CreateHook(int code, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR Route(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void RunModalLoop(HWND window);

  WindowContext& m_context;
  Win32DialogControls& m_controls;
  CVeltoraDlg* m_mainWindow = nullptr;
  CVeltoraDlg* m_dialog = nullptr;
  WNDPROC m_dialogClassProc = nullptr;
  HHOOK m_hook = nullptr;
  void (*m_onIdle)(void*) = nullptr;
  void* m_onIdleData = nullptr;
};

}  // namespace veltora::win32
