// The application object's platform for a program without windows: the
// settings window exists only as the dialog's state, and its modal run is
// the event loop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_platform.h"
#include "app/headless_controls.h"

namespace veltora {

class SdEventLoop;

struct HeadlessPlatformHooks {
  // The application's main window changed (null: cleared).
  std::function<void(CVeltoraDlg*)> mainWindow;
  // After OnInitDialog, before the loop runs: the settings are read and the
  // port is open (or its failure shown). The place for READY=1.
  std::function<void(CVeltoraDlg&)> initialised;
  // The modal run ended; nothing may reach the dialog any more.
  std::function<void()> windowDestroyed;
};

class HeadlessAppPlatform : public IAppPlatform {
 public:
  HeadlessAppPlatform(SdEventLoop& loop, HeadlessPlatformHooks hooks);

  void InitCommonControls(std::uint32_t) override {}
  void InitApplication() override {}
  void SetMainWindow(CVeltoraDlg* dialog) override;
  int MessageBox(const Text& text, std::uint32_t type) override;
  // OnCreate, OnInitDialog, then the event loop until EndDialog (see
  // EndModal) or SdEventLoop::Exit.
  int DoModal(CVeltoraDlg& dialog) override;

  // Ends the modal run with this result; give it to HeadlessDialogControls.
  void EndModal(int result);

  CVeltoraDlg* MainWindow() const { return m_mainWindow; }
  bool WindowRefused() const { return m_windowRefused; }
  // What the loop returned: a negative errno when it failed.
  int LoopResult() const { return m_loopResult; }

 private:
  SdEventLoop& m_loop;
  HeadlessPlatformHooks m_hooks;
  CVeltoraDlg* m_mainWindow = nullptr;
  bool m_windowRefused = false;
  int m_loopResult = 0;
};

}  // namespace veltora
