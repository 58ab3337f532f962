// The application object's platform on Qt: message boxes before any window,
// and the modal run of the settings window in the application's event loop.
#pragma once

#include <cstdint>
#include <functional>

#include "app/app_platform.h"
#include "base/linux/utc_system_clock.h"
#include "base/window_timers.h"

class QDialog;

namespace veltora {

struct AppPlatformHooks {
  std::function<int(const Text&, std::uint32_t)> messageBox;
  // The application's main window changed (null: cleared).
  std::function<void(CVeltoraDlg*)> mainWindow;
  // The modal run ended and the window is gone: its timers end with it and
  // nothing may reach the dialog any more.
  std::function<void()> windowDestroyed;
};

class QtAppPlatform : public IAppPlatform {
 public:
  // window: the settings window; its finished() signal (EndDialog) ends the
  // modal run. QCoreApplication::exit() ends it as well.
  QtAppPlatform(QDialog* window, AppPlatformHooks hooks);

  void InitCommonControls(std::uint32_t /*classes*/) override {}
  void InitApplication() override {}
  void SetMainWindow(CVeltoraDlg* dialog) override;
  int MessageBox(const Text& text, std::uint32_t type) override;
  int DoModal(CVeltoraDlg& dialog) override;

  CVeltoraDlg* MainWindow() const { return m_mainWindow; }
  // True while the settings window exists and its modal run goes on.
  bool ModalRunning() const { return m_modalRunning; }
  // The last DoModal returned at once because the tray icon was refused.
  bool WindowRefused() const { return m_windowRefused; }

 private:
  QDialog* m_window;
  AppPlatformHooks m_hooks;
  CVeltoraDlg* m_mainWindow = nullptr;
  bool m_modalRunning = false;
  bool m_windowRefused = false;
};

}  // namespace veltora
