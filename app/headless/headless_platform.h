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
#include "app/instance_guard.h"
#include "ui/dialog_controls.h"

namespace veltora {

class SdEventLoop;

// The settings window's controls with nothing on screen: each keeps what it
// was given and gives it back, so the dialog's load and save work as with a
// window. EndDialog ends the modal run.
class HeadlessDialogControls : public IDialogControls {
 public:
  // endDialog(result): EndDialog was called.
  explicit HeadlessDialogControls(std::function<void(int)> endDialog) : m_endDialog(std::move(endDialog)) {}

  void SetIcon(bool, std::uint32_t) override {}
  void HideWindow() override {}
  void SetWindowText(const Text&) override {}
  void SetDlgItemText(int, const Text&) override {}
  void ShowDlgItem(int, bool) override {}
  std::uint32_t WindowHandle() override { return 1; }
  void EndDialog(int result) override;
  void TrackMouseLeave() override {}

  int ListAddString(const Text& text) override;
  void ListSetTopIndex(int index) override;
  int ListGetTopIndex() override { return m_top; }
  Text ListGetText(int index) override;

  void PickerSetTime(const SystemTime& time) override;
  bool PickerGetTime(SystemTime& time) override;
  void PickerSetFormat(const Text&) override {}

  void SetCheck(int state) override { m_check = state; }
  int GetCheck() override { return m_check; }

  void SetUpHelpButton(int, const HelpButtonLook&) override {}
  // Nobody could close a box: the text goes to the log (stderr) instead.
  int MessageBox(const Text& text, std::uint32_t type) override;
  int RunAboutBox(CAboutDlg&) override { return 1; }

 private:
  std::function<void(int)> m_endDialog;
  std::vector<Text> m_list;
  int m_top = 0;
  SystemTime m_picker;
  int m_check = 0;
};

class HeadlessTipControl : public ITipControl {
 public:
  bool Create() override { return true; }
  void SetMaxWidth(int) override {}
  bool AddTool(int) override { return true; }
  void SetDisplayTime(std::uint32_t) override {}
  void SetInitialDelay(std::uint32_t) override {}
  void SetActive(bool) override {}
  void RelayEvent(const WindowMessage&) override {}
};

// No instance guard: the service manager runs one copy, and a second copy
// cannot take the port the first one holds.
class NoInstanceGuard : public INamedObjectSpace {
 public:
  bool Exists(const Text&) override { return false; }
  bool Create(const Text&, std::uint32_t) override { return true; }
};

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

// A log line for a UTF-16 text (lone surrogates become U+FFFD).
std::string LogText(const Text& text);

}  // namespace veltora
