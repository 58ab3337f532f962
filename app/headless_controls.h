// The settings window's controls, its tips and the instance guard for a
// program with no window on screen (a service, a driver): the dialog's state
// stays in memory and nothing is shown.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/instance_guard.h"
#include "ui/dialog_controls.h"

namespace veltora {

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

// A log line for a UTF-16 text (lone surrogates become U+FFFD).
std::string LogText(const Text& text);

}  // namespace veltora
