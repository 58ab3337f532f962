// The settings window's controls and the About window on raw Win32.
#pragma once

#include <map>

#include "base/win32/win32_window_context.h"
#include "ui/dialog_controls.h"

namespace veltora::win32 {

// Holds a reference to the WindowContext, so the context must outlive these controls.
class Win32DialogControls : public IDialogControls {
 public:
  explicit Win32DialogControls(WindowContext& context) : m_context(context) {}
  ~Win32DialogControls() override;
  // Copying is disabled because the help-button bitmaps are owned here, and a copy would delete
  // them a second time.
  Win32DialogControls(const Win32DialogControls&) = delete;
  Win32DialogControls& operator=(const Win32DialogControls&) = delete;

  void SetIcon(bool bigIcon, std::uint32_t iconId) override;
  void HideWindow() override;
  void SetWindowText(const Text& text) override;
  void SetDlgItemText(int controlId, const Text& text) override;
  void ShowDlgItem(int controlId, bool show) override;
  std::uint32_t WindowHandle() override;
  void EndDialog(int result) override;
  void TrackMouseLeave() override;
  int ListAddString(const Text& text) override;
  void ListSetTopIndex(int index) override;
  int ListGetTopIndex() override;
  Text ListGetText(int index) override;
  void PickerSetTime(const SystemTime& time) override;
  bool PickerGetTime(SystemTime& time) override;
  void PickerSetFormat(const Text& format) override;
  void SetCheck(int state) override;
  int GetCheck() override;
  void SetUpHelpButton(int controlId, const HelpButtonLook& look) override;
  int MessageBox(const Text& text, std::uint32_t type) override;
  int RunAboutBox(CAboutDlg& about) override;

  // Owner drawing and cursor of the help buttons, called by the dialog host.
  bool DrawHelpButton(const DRAWITEMSTRUCT& item);
  bool SetHelpCursor(HWND control);

 private:
  struct HelpButton {
    HelpButtonLook look;
    HBITMAP bitmap = nullptr;
    HCURSOR cursor = nullptr;
  };
  // The child window is looked up again on each call, so nothing stale is kept.
  HWND Item(int controlId) const { return GetDlgItem(m_context.Window(), controlId); }

  WindowContext& m_context;
  // Keyed by control id; filled by SetUpHelpButton and read when drawing and setting the cursor.
  std::map<int, HelpButton> m_helpButtons;
};

// Wraps the About window's handle without owning it, for use only while that window exists.
class Win32AboutWindow : public IAboutWindow {
 public:
  Win32AboutWindow(HWND window, HINSTANCE instance) : m_window(window), m_instance(instance) {}
  void SetIcon(int controlId, std::uint32_t iconId) override;
  void SetWindowText(const Text& text) override;
  void SetDlgItemText(int controlId, const Text& text) override;

 private:
  HWND m_window;
  HINSTANCE m_instance;
};

}  // namespace veltora::win32
