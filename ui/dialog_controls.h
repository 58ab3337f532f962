// The settings window and its controls, as the dialog's logic drives them.
#pragma once

#include <cstdint>

#include "base/system_codes.h"

namespace veltora {

class CAboutDlg;

// How a help button is set up: image, pressed-state offset, flat look, focus
// mark size and cursor.
struct HelpButtonLook {
  std::uint32_t bitmapId = 0;
  Point pressedOffset;
  bool flatHyperlinkLook = false;
  Point focusRectSize;  // x = width, y = height
  std::uint32_t cursorId = 0;
  friend bool operator==(const HelpButtonLook&, const HelpButtonLook&) = default;
};

class IDialogControls {
 public:
  virtual ~IDialogControls() = default;

  // The window itself.
  virtual void SetIcon(bool bigIcon, std::uint32_t iconId) = 0;  // WM_SETICON
  virtual void HideWindow() = 0;                                 // ShowWindow(SW_HIDE)
  virtual void SetWindowText(const Text& text) = 0;
  virtual void SetDlgItemText(int controlId, const Text& text) = 0;
  virtual void ShowDlgItem(int controlId, bool show) = 0;
  virtual std::uint32_t WindowHandle() = 0;
  virtual void EndDialog(int result) = 0;
  // TrackMouseEvent(TME_LEAVE, HOVER_DEFAULT) for the window's own surface.
  virtual void TrackMouseLeave() = 0;

  // Port list (IDC_PORT_LIST): one row high, unsorted.
  virtual int ListAddString(const Text& text) = 0;
  virtual void ListSetTopIndex(int index) = 0;
  virtual int ListGetTopIndex() = 0;
  virtual Text ListGetText(int index) = 0;

  // Time picker (IDC_SHUTDOWN_TIME). A time it cannot show (a field out of its
  // range) is refused and the picker keeps what it showed.
  virtual void PickerSetTime(const SystemTime& time) = 0;  // DTM_SETSYSTEMTIME, GDT_VALID
  virtual bool PickerGetTime(SystemTime& time) = 0;        // DTM_GETSYSTEMTIME
  virtual void PickerSetFormat(const Text& format) = 0;    // DTM_SETFORMATW

  // Check box (IDC_SHUTDOWN_STOP).
  virtual void SetCheck(int state) = 0;
  virtual int GetCheck() = 0;

  virtual void SetUpHelpButton(int controlId, const HelpButtonLook& look) = 0;

  // AfxMessageBox: returns when the user has closed it.
  virtual int MessageBox(const Text& text, std::uint32_t type) = 0;
  // Runs the About window modally; returns when it is closed.
  virtual int RunAboutBox(CAboutDlg& about) = 0;
};

// The tip window of the settings window.
class ITipControl {
 public:
  virtual ~ITipControl() = default;
  virtual bool Create() = 0;  // owner: the settings window
  virtual void SetMaxWidth(int pixels) = 0;
  virtual bool AddTool(int controlId) = 0;  // the button's window rectangle, text on request
  virtual void SetDisplayTime(std::uint32_t ms) = 0;
  virtual void SetInitialDelay(std::uint32_t ms) = 0;
  virtual void SetActive(bool active) = 0;
  virtual void RelayEvent(const WindowMessage& message) = 0;
};

// The controls of the About window.
class IAboutWindow {
 public:
  virtual ~IAboutWindow() = default;
  virtual void SetIcon(int controlId, std::uint32_t iconId) = 0;  // STM_SETICON
  virtual void SetWindowText(const Text& text) = 0;
  virtual void SetDlgItemText(int controlId, const Text& text) = 0;
};

}  // namespace veltora
