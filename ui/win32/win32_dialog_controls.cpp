/*
 * Drives the settings window's controls on Win32 by sending messages to the child items of the
 * window held by the WindowContext. Help buttons are owner-drawn: SetUpHelpButton loads a bitmap
 * and an optional cursor into a per-control map. The host's draw and cursor handling then read
 * that map through DrawHelpButton and SetHelpCursor, and the destructor frees the bitmaps. The
 * About box runs modally, with a context that hands the CAboutDlg and the instance to the dialog
 * procedure.
 */
#include "ui/win32/win32_dialog_controls.h"

#include <vector>

#include "base/win32/win32_dpi.h"
#include "res/resource_ids.h"
#include "ui/about_dlg.h"

namespace veltora::win32 {

namespace {
SYSTEMTIME ToSystemTime(const SystemTime& t) {
  SYSTEMTIME st{};
  st.wYear = t.wYear;
  st.wMonth = t.wMonth;
  st.wDayOfWeek = t.wDayOfWeek;
  st.wDay = t.wDay;
  st.wHour = t.wHour;
  st.wMinute = t.wMinute;
  st.wSecond = t.wSecond;
  st.wMilliseconds = t.wMilliseconds;
  return st;
}

// Lives on RunAboutBox's stack for the whole modal loop and is read only at WM_INITDIALOG.
struct AboutContext {
  CAboutDlg* about;
  HINSTANCE instance;
};

INT_PTR CALLBACK AboutProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* context = reinterpret_cast<AboutContext*>(lParam);
      // The wrapper holds the About window's handle only while OnInitDialog runs.
      Win32AboutWindow about(window, context->instance);
      return context->about->OnInitDialog(about) ? TRUE : FALSE;
    }
    case WM_COMMAND:
      // OK, Enter, Escape and the close box end the window.
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        ::EndDialog(window, LOWORD(wParam));
        return TRUE;
      }
      break;
    default:
      break;
  }
  // FALSE leaves every other message to the default dialog handling.
  return FALSE;
}
}  // namespace

Win32DialogControls::~Win32DialogControls() {
  for (auto& [id, button] : m_helpButtons) {
    // Only bitmaps are deleted. Cursors from LoadCursorW are shared resources and are not
    // destroyed.
    if (button.bitmap != nullptr) DeleteObject(button.bitmap);
  }
}

void Win32DialogControls::SetIcon(bool bigIcon, std::uint32_t iconId) {
  SendMessageW(m_context.Window(), WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL,
               reinterpret_cast<LPARAM>(m_context.Icon(iconId)));
}

void Win32DialogControls::HideWindow() { ShowWindow(m_context.Window(), SW_HIDE); }

void Win32DialogControls::SetWindowText(const Text& text) {
  SetWindowTextW(m_context.Window(), W(text));
}

void Win32DialogControls::SetDlgItemText(int controlId, const Text& text) {
  SetDlgItemTextW(m_context.Window(), controlId, W(text));
}

void Win32DialogControls::ShowDlgItem(int controlId, bool show) {
  ShowWindow(Item(controlId), show ? SW_SHOW : SW_HIDE);
}

std::uint32_t Win32DialogControls::WindowHandle() {
  // Window handles carry 32 significant bits, also in a 64-bit process.
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(m_context.Window()));
}

void Win32DialogControls::EndDialog(int result) { m_context.RequestEnd(result); }

void Win32DialogControls::TrackMouseLeave() {
  TRACKMOUSEEVENT track{};
  track.cbSize = sizeof track;
  // TME_LEAVE delivers WM_MOUSELEAVE once, so tracking has to be armed again after each leave.
  track.dwFlags = TME_LEAVE;
  track.hwndTrack = m_context.Window();
  track.dwHoverTime = HOVER_DEFAULT;
  TrackMouseEvent(&track);
}

int Win32DialogControls::ListAddString(const Text& text) {
  HWND list = Item(IDC_PORT_LIST);
  const int index =
      static_cast<int>(SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(text))));
  // The list shows its top item alone, the choice. At some scales the
  // control's height (from the template) and the font's line differ, and a
  // sliver of the next port would show below: one item fills the list.
  RECT client{};
  GetClientRect(list, &client);
  const LRESULT itemHeight = SendMessageW(list, LB_GETITEMHEIGHT, 0, 0);
  // Growing only, and only below 256, keeps the height within what a list box item height can be,
  // and skips the LB_ERR result. Example: a 24-pixel client with 20-pixel items sets 24. Later
  // adds find the heights equal and change nothing.
  if (itemHeight > 0 && client.bottom > itemHeight && client.bottom < 256) {
    SendMessageW(list, LB_SETITEMHEIGHT, 0, client.bottom);
  }
  return index;
}

void Win32DialogControls::ListSetTopIndex(int index) {
  SendMessageW(Item(IDC_PORT_LIST), LB_SETTOPINDEX, static_cast<WPARAM>(index), 0);
}

int Win32DialogControls::ListGetTopIndex() {
  return static_cast<int>(SendMessageW(Item(IDC_PORT_LIST), LB_GETTOPINDEX, 0, 0));
}

Text Win32DialogControls::ListGetText(int index) {
  HWND list = Item(IDC_PORT_LIST);
  const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
  // An index outside the list gives an empty text.
  if (length == LB_ERR || length < 0) return Text();
  // The extra element holds the terminator that LB_GETTEXT writes after the characters.
  std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1, L'\0');
  SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer.data()));
  return FromW(buffer.data());
}

void Win32DialogControls::PickerSetTime(const SystemTime& time) {
  SYSTEMTIME st = ToSystemTime(time);
  SendMessageW(Item(IDC_SHUTDOWN_TIME), DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&st));
}

bool Win32DialogControls::PickerGetTime(SystemTime& time) {
  SYSTEMTIME st{};
  // Anything other than GDT_VALID, such as no time set or an error, leaves the caller's time
  // unchanged.
  if (SendMessageW(Item(IDC_SHUTDOWN_TIME), DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&st)) !=
      GDT_VALID) {
    return false;
  }
  time = SystemTime{st.wYear, st.wMonth,  st.wDayOfWeek, st.wDay,
                    st.wHour, st.wMinute, st.wSecond,    st.wMilliseconds};
  return true;
}

void Win32DialogControls::PickerSetFormat(const Text& format) {
  SendMessageW(Item(IDC_SHUTDOWN_TIME), DTM_SETFORMATW, 0, reinterpret_cast<LPARAM>(W(format)));
}

void Win32DialogControls::SetCheck(int state) {
  SendMessageW(Item(IDC_SHUTDOWN_STOP), BM_SETCHECK, static_cast<WPARAM>(state), 0);
}

int Win32DialogControls::GetCheck() {
  return static_cast<int>(SendMessageW(Item(IDC_SHUTDOWN_STOP), BM_GETCHECK, 0, 0));
}

void Win32DialogControls::SetUpHelpButton(int controlId, const HelpButtonLook& look) {
  // operator[] creates the entry on first use. A repeated set-up frees the previous bitmap before
  // loading the new one.
  HelpButton& button = m_helpButtons[controlId];
  if (button.bitmap != nullptr) DeleteObject(button.bitmap);
  button.look = look;
  button.bitmap = static_cast<HBITMAP>(
      LoadImageW(m_context.Instance(), MAKEINTRESOURCEW(static_cast<WORD>(look.bitmapId)),
                 IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
  // A cursor id of 0 means no cursor, and SetHelpCursor then returns false for this button.
  button.cursor = look.cursorId != 0
                      ? LoadCursorW(m_context.Instance(),
                                    MAKEINTRESOURCEW(static_cast<WORD>(look.cursorId)))
                      : nullptr;
  // The button is invalidated so it is redrawn with the new image.
  InvalidateRect(Item(controlId), nullptr, TRUE);
}

bool Win32DialogControls::DrawHelpButton(const DRAWITEMSTRUCT& item) {
  auto found = m_helpButtons.find(static_cast<int>(item.CtlID));
  // False for controls that were never set up, leaving them to the host's usual drawing.
  if (found == m_helpButtons.end()) return false;
  const HelpButton& button = found->second;
  HDC dc = item.hDC;
  RECT rc = item.rcItem;
  // The flat look: the window's background around the image, no frame.
  FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
  if (button.bitmap != nullptr) {
    BITMAP info{};
    GetObjectW(button.bitmap, sizeof info, &info);
    // The image is drawn at the system's scale, as the button around it
    // grows with the dialog's font: whole multiples pixel for pixel, others
    // smoothed.
    const int dpi = SystemDpi();
    const int width = ScaleToDpi(info.bmWidth, dpi);
    const int height = ScaleToDpi(info.bmHeight, dpi);
    // The image is centred; a 32-pixel-wide button with a 24-pixel-wide image starts 4 pixels in.
    int x = rc.left + (rc.right - rc.left - width) / 2;
    int y = rc.top + (rc.bottom - rc.top - height) / 2;
    if (item.itemState & ODS_SELECTED) {
      x += ScaleToDpi(button.look.pressedOffset.x, dpi);
      y += ScaleToDpi(button.look.pressedOffset.y, dpi);
    }
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, button.bitmap);
    if (dpi % 96 == 0) {
      SetStretchBltMode(dc, COLORONCOLOR);
    } else {
      SetStretchBltMode(dc, HALFTONE);
      // The brush origin has to be reset after switching to HALFTONE stretching.
      SetBrushOrgEx(dc, 0, 0, nullptr);
    }
    StretchBlt(dc, x, y, width, height, memory, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
    // The original bitmap is selected back before the memory DC is deleted, so the map's bitmap is
    // no longer selected into it.
    SelectObject(memory, old);
    DeleteDC(memory);
  }
  const Point mark = button.look.focusRectSize;
  if ((item.itemState & ODS_FOCUS) && mark.x > 0 && mark.y > 0) {
    const int cx = (rc.left + rc.right) / 2;
    const int cy = (rc.top + rc.bottom) / 2;
    // With the null brush only the outline is drawn, in the DC's current pen, over the image.
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    // The rounding splits odd sizes so the mark keeps its full size; a width of 7 spans cx - 3 to
    // cx + 4.
    Ellipse(dc, cx - mark.x / 2, cy - mark.y / 2, cx + (mark.x + 1) / 2, cy + (mark.y + 1) / 2);
    SelectObject(dc, oldBrush);
  }
  return true;
}

bool Win32DialogControls::SetHelpCursor(HWND control) {
  const int id = GetDlgCtrlID(control);
  auto found = m_helpButtons.find(id);
  // False lets the caller keep the default cursor.
  if (found == m_helpButtons.end() || found->second.cursor == nullptr) return false;
  SetCursor(found->second.cursor);
  return true;
}

int Win32DialogControls::MessageBox(const Text& text, std::uint32_t type) {
  const std::wstring caption = ApplicationTitle();
  // The caption is always the application title. The result is the id of the button the user
  // chose.
  return MessageBoxW(m_context.Window(), W(text), caption.c_str(), type);
}

int Win32DialogControls::RunAboutBox(CAboutDlg& about) {
  AboutContext context{&about, m_context.Instance()};
  // Blocks until the About window ends and returns IDOK or IDCANCEL from AboutProc, or -1 if the
  // window could not be created.
  return static_cast<int>(DialogBoxParamW(m_context.Instance(), MAKEINTRESOURCEW(IDD_ABOUTBOX),
                                          m_context.Window(), &AboutProc,
                                          reinterpret_cast<LPARAM>(&context)));
}

void Win32AboutWindow::SetIcon(int controlId, std::uint32_t iconId) {
  HICON icon = LoadIconW(m_instance, MAKEINTRESOURCEW(static_cast<WORD>(iconId)));
  SendDlgItemMessageW(m_window, controlId, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
}

void Win32AboutWindow::SetWindowText(const Text& text) { SetWindowTextW(m_window, W(text)); }

void Win32AboutWindow::SetDlgItemText(int controlId, const Text& text) {
  SetDlgItemTextW(m_window, controlId, W(text));
}

}  // namespace veltora::win32
