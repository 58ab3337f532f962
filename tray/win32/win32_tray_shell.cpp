/*
 * Drives one notification-area icon (TRAY_ICON_ID on the settings window, callback kWmIconNotify)
 * through Shell_NotifyIconW, with FillIconData building every request. Add first creates a hidden
 * top-level message window, which hears the shell's restart broadcast and forwards
 * kWmShellRestarted to the settings window so the icon can be re-added. Icons from the context are
 * borrowed; icons loaded by ModifyIcon are owned and destroyed once replaced or in the destructor.
 * HideToTray and ShowFromTray park the settings window under a process-wide hidden window and
 * bring it back.
 */
#include "tray/win32/win32_tray_shell.h"

#include <algorithm>
#include <iterator>

#include "res/resource_ids.h"

namespace veltora::win32 {

namespace {
constexpr wchar_t kMessageWindowClass[] = L"VeltoraTrayMessageWindow";
constexpr wchar_t kParkingWindowClass[] = L"VeltoraParkingWindow";
// Created on first use by ParkingWindow and shared by every shell in the process.
HWND g_parkingWindow = nullptr;

// Truncates to fit szTip[128] with its terminator: a 200-unit tip keeps its first 127 units plus
// '\0'. Each char16_t unit is cast to wchar_t.
void CopyTip(wchar_t (&target)[128], const Text& tip) {
  const std::size_t n = std::min<std::size_t>(tip.size(), 127);
  for (std::size_t i = 0; i < n; ++i) target[i] = static_cast<wchar_t>(tip[i]);
  target[n] = L'\0';
}
}  // namespace

bool Win32PopupMenu::SetDefaultItem(std::uint32_t item, bool byPosition) {
  return SetMenuDefaultItem(m_popup, item, byPosition ? TRUE : FALSE) != FALSE;
}

bool Win32PopupMenu::ModifyMenu(std::uint32_t commandId, const Text& text) {
  return ModifyMenuW(m_popup, commandId, MF_BYCOMMAND | MF_STRING, commandId, W(text)) != FALSE;
}

Win32TrayShell::~Win32TrayShell() {
  if (m_messageWindow != nullptr) DestroyWindow(m_messageWindow);
  if (m_ownsIcon && m_icon != nullptr) DestroyIcon(m_icon);
}

// Zeroing the struct leaves szTip and szInfo empty unless a caller fills them. hIcon is always
// set, but the shell reads it only when NIF_ICON is among the flags.
void Win32TrayShell::FillIconData(NOTIFYICONDATAW& data, UINT flags) const {
  data = NOTIFYICONDATAW{};
  data.cbSize = sizeof data;
  data.hWnd = m_context.Window();
  data.uID = TRAY_ICON_ID;
  data.uFlags = flags;
  data.uCallbackMessage = kWmIconNotify;
  data.hIcon = m_icon;
}

LRESULT CALLBACK Win32TrayShell::MessageWindowProc(HWND window, UINT message, WPARAM wParam,
                                                   LPARAM lParam) {
  // The self pointer is stored only after CreateWindowExW returns, so messages that arrive earlier
  // find null. SendMessageW runs the settings window's handler before this one returns.
  if (message == TaskbarCreatedMessage()) {
    auto* self = reinterpret_cast<Win32TrayShell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr && self->m_context.Window() != nullptr) {
      SendMessageW(self->m_context.Window(), kWmShellRestarted, 0, 0);
    }
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void Win32TrayShell::CreateMessageWindow() {
  // Idempotent, so a re-add after a shell restart reuses the existing window.
  if (m_messageWindow != nullptr) return;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Win32TrayShell::MessageWindowProc;
  wc.hInstance = m_context.Instance();
  wc.lpszClassName = kMessageWindowClass;
  RegisterClassExW(&wc);  // a second registration fails harmlessly
  // A hidden top-level window: broadcasts do not reach message-only windows.
  m_messageWindow = CreateWindowExW(0, kMessageWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                    nullptr, m_context.Instance(), nullptr);
  // On failure the pointer stays null and Add still goes on; a later Add tries again.
  if (m_messageWindow != nullptr) {
    SetWindowLongPtrW(m_messageWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
}

bool Win32TrayShell::Add(std::uint32_t iconResource, const Text& tip) {
  CreateMessageWindow();
  // Zero keeps the current icon, so a re-add sends the icon ModifyIcon loaded. A context icon is
  // borrowed, so an owned predecessor is destroyed unless it is the same handle.
  if (iconResource != 0) {
    HICON icon = m_context.Icon(iconResource);
    if (m_ownsIcon && m_icon != nullptr && m_icon != icon) DestroyIcon(m_icon);
    m_icon = icon;
    m_ownsIcon = false;
  }
  NOTIFYICONDATAW data;
  FillIconData(data, NIF_MESSAGE | NIF_ICON | NIF_TIP);
  CopyTip(data.szTip, tip);
  return Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
}

bool Win32TrayShell::ModifyIcon(std::uint32_t iconResource) {
  // The image of the notification area's size at the system's scale (16,
  // 24, 32 pixels at 100, 150, 200 %), not one stretched to it; kept until a
  // newer icon replaces it, since a re-add after a shell restart sends it again.
  HICON icon = static_cast<HICON>(
      LoadImageW(m_context.Instance(), MAKEINTRESOURCEW(static_cast<WORD>(iconResource)),
                 IMAGE_ICON, GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                 LR_DEFAULTCOLOR));
  if (icon == nullptr) return false;
  HICON old = m_icon;
  const bool ownedOld = m_ownsIcon;
  m_icon = icon;
  m_ownsIcon = true;
  NOTIFYICONDATAW data;
  FillIconData(data, NIF_ICON);
  const bool ok = Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
  // The previously owned icon is destroyed only after the shell has been handed the new one.
  if (ownedOld && old != nullptr) DestroyIcon(old);
  return ok;
}

bool Win32TrayShell::ModifyTip(const Text& tip) {
  NOTIFYICONDATAW data;
  FillIconData(data, NIF_TIP);
  CopyTip(data.szTip, tip);
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

// Sends NIF_INFO only. The text is cut to fit szInfo (256 units, so a 300-unit text keeps 255) and
// the title to fit szInfoTitle. The zeroed struct supplies the terminators.
bool Win32TrayShell::ShowBalloon(const Text& title, const Text& text, bool error) {
  NOTIFYICONDATAW data;
  FillIconData(data, NIF_INFO);
  const std::size_t textLength = std::min<std::size_t>(text.size(), std::size(data.szInfo) - 1);
  std::copy_n(text.begin(), textLength, data.szInfo);
  const std::size_t titleLength = std::min<std::size_t>(title.size(), std::size(data.szInfoTitle) - 1);
  std::copy_n(title.begin(), titleLength, data.szInfoTitle);
  data.dwInfoFlags = error ? NIIF_ERROR : NIIF_WARNING;
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

// Removes the icon and destroys the message window; the next Add creates a fresh one.
void Win32TrayShell::Delete() {
  NOTIFYICONDATAW data;
  FillIconData(data, 0);
  Shell_NotifyIconW(NIM_DELETE, &data);
  if (m_messageWindow != nullptr) {
    DestroyWindow(m_messageWindow);
    m_messageWindow = nullptr;
  }
}

// The whole menu goes into Win32PopupMenu, whose destructor destroys it together with the
// sub-menu. Without a first sub-menu the menu is destroyed here and null is returned.
std::unique_ptr<IPopupMenu> Win32TrayShell::LoadPopupMenu(std::uint32_t menuId) {
  HMENU menu = LoadMenuW(m_context.Instance(), MAKEINTRESOURCEW(static_cast<WORD>(menuId)));
  if (menu == nullptr) return nullptr;
  HMENU popup = GetSubMenu(menu, 0);
  if (popup == nullptr) {
    DestroyMenu(menu);
    return nullptr;
  }
  return std::make_unique<Win32PopupMenu>(menu, popup);
}

Point Win32TrayShell::GetCursorPos() {
  POINT pt{};
  ::GetCursorPos(&pt);
  return Point{pt.x, pt.y};
}

void Win32TrayShell::SetForegroundWindow() { ::SetForegroundWindow(m_context.Window()); }

void Win32TrayShell::TrackPopupMenu(IPopupMenu& menu, Point at) {
  // Precondition: the menu came from this class's LoadPopupMenu.
  auto& popup = static_cast<Win32PopupMenu&>(menu);
  ::TrackPopupMenu(popup.Popup(), 0, at.x, at.y, 0, m_context.Window(), nullptr);
}

// Without it the menu would not close when the user clicks elsewhere.
void Win32TrayShell::PostNullMessage() { PostMessageW(m_context.Window(), WM_NULL, 0, 0); }

void Win32TrayShell::PostCommand(std::uint32_t commandId) {
  PostMessageW(m_context.Window(), WM_COMMAND, commandId, 0);
}

bool MinimiseAnimationOn() {
  ANIMATIONINFO info{};
  info.cbSize = sizeof info;
  // A failed query also counts as off.
  return SystemParametersInfoW(SPI_GETANIMATION, sizeof info, &info, 0) && info.iMinAnimate != 0;
}

// Walks the shell's window classes. A rectangle wider than tall counts as a horizontal bar.
// max/min keep the width or height from going negative when the clock lies outside the area.
// Example: area 1700..1900 with the clock's left edge at 1850 becomes 1700..1850.
RECT NotificationAreaRect() {
  RECT area{};
  HWND taskbar = FindWindowW(L"Shell_TrayWnd", nullptr);
  if (taskbar != nullptr) {
    HWND notify = FindWindowExW(taskbar, nullptr, L"TrayNotifyWnd", nullptr);
    if (notify != nullptr && GetWindowRect(notify, &area)) {
      HWND clock = FindWindowExW(notify, nullptr, L"TrayClockWClass", nullptr);
      RECT clockRect{};
      if (clock != nullptr && GetWindowRect(clock, &clockRect)) {
        // Keep the part beside (horizontal bar) or below (vertical bar) the clock.
        if (area.right - area.left > area.bottom - area.top) {
          area.right = std::max(area.left, clockRect.left);
        } else {
          area.top = std::min(area.bottom, clockRect.bottom);
        }
      }
      return area;
    }
    RECT bar{};
    // A square of the bar's thickness at its bottom-right end: a bar of 0..1920 by 1040..1080
    // gives size 40 and (1880, 1040, 1920, 1080).
    if (GetWindowRect(taskbar, &bar)) {
      // Near the far end of the bar.
      const int size = std::min(bar.right - bar.left, bar.bottom - bar.top);
      return RECT{bar.right - size, bar.bottom - size, bar.right, bar.bottom};
    }
  }
  // Last resort: a 32-pixel square in the work area's bottom right corner.
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  return RECT{work.right - 32, work.bottom - 32, work.right, work.bottom};
}

// A static function without a context, so the module handle comes from GetModuleHandleW.
// DefWindowProcW gives the window no behaviour of its own.
HWND Win32TrayShell::ParkingWindow() {
  if (g_parkingWindow == nullptr) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kParkingWindowClass;
    RegisterClassExW(&wc);
    g_parkingWindow = CreateWindowExW(0, kParkingWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                      nullptr, wc.hInstance, nullptr);
  }
  return g_parkingWindow;
}

void Win32TrayShell::HideToTray() {
  HWND window = m_context.Window();
  if (window == nullptr) return;
  // The animation runs first, while the window still stands at its visible place.
  if (MinimiseAnimationOn()) {
    RECT from{};
    GetWindowRect(window, &from);
    RECT to = NotificationAreaRect();
    DrawAnimatedRects(window, IDANI_CAPTION, &from, &to);
  }
  HWND parking = ParkingWindow();
  // Under a hidden parent the settings window is no longer top-level, so it leaves the task bar's
  // list.
  if (parking != nullptr) SetParent(window, parking);
  // The style is written directly: no show call, no move, no repaint.
  SetWindowLongW(window, GWL_STYLE, GetWindowLongW(window, GWL_STYLE) & ~WS_VISIBLE);
}

void Win32TrayShell::ShowFromTray() {
  HWND window = m_context.Window();
  if (window == nullptr) return;
  // The window must be top-level again before its rectangle is read and it is activated.
  SetParent(window, nullptr);
  if (MinimiseAnimationOn()) {
    RECT from = NotificationAreaRect();
    RECT to{};
    GetWindowRect(window, &to);
    DrawAnimatedRects(window, IDANI_CAPTION, &from, &to);
  }
  SetWindowLongW(window, GWL_STYLE, GetWindowLongW(window, GWL_STYLE) | WS_VISIBLE);
  // Setting the style directly paints nothing, so the whole window, frame and children included,
  // is redrawn at once.
  RedrawWindow(window, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
  if (g_parkingWindow != nullptr) SetActiveWindow(g_parkingWindow);
  SetActiveWindow(window);
  ::SetForegroundWindow(window);
}

}  // namespace veltora::win32
