/*
 * Shows a borderless topmost popup with word-wrapped tip text for registered child controls of the
 * owner window, driven only by messages the owner passes to RelayEvent. A mouse move onto a tool's
 * rectangle starts a delay timer. When it fires and the pointer is still on that tool, the owner
 * is asked for the text through a TTN_NEEDTEXTW WM_NOTIFY, and the popup is sized, placed and
 * shown. A 100 ms check timer then hides it once the pointer leaves or the display time has
 * passed, and key or button messages hide it at once. Create must succeed before RelayEvent does
 * anything.
 */
#include "ui/win32/win32_tip_control.h"

#include "base/win32/win32_dpi.h"

#include <algorithm>

namespace veltora::win32 {

namespace {
constexpr wchar_t kTipClass[] = L"VeltoraTipWindow";
constexpr UINT_PTR kDelayTimer = 1;
constexpr UINT_PTR kCheckTimer = 2;
constexpr UINT kCheckMs = 100;
constexpr std::uint32_t kNoDelay = 0xFFFFFFFFu;
constexpr int kMargin = 4;

// True for every keyboard message from WM_KEYFIRST through WM_UNICHAR, and for button presses and
// double-clicks in the client or non-client area; button releases and mouse moves do not hide the
// tip.
bool HidesTip(UINT message) {
  if (message >= WM_KEYFIRST && message <= WM_UNICHAR) return true;
  switch (message) {
    case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN: case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN: case WM_MBUTTONDBLCLK:
    case WM_NCLBUTTONDOWN: case WM_NCLBUTTONDBLCLK:
    case WM_NCRBUTTONDOWN: case WM_NCRBUTTONDBLCLK:
    case WM_NCMBUTTONDOWN: case WM_NCMBUTTONDBLCLK:
      return true;
    default:
      return false;
  }
}
}  // namespace

Win32TipControl::~Win32TipControl() {
  if (m_window != nullptr) DestroyWindow(m_window);  // its timers go with it
  if (m_font != nullptr) DeleteObject(m_font);
}

// A second call with a window already made returns true. Only window creation decides the result,
// so a class registration that fails because the class already exists does not stop a second
// instance. Passing this as the create parameter lets WindowProc attach the object in WM_NCCREATE.
bool Win32TipControl::Create() {
  if (m_window != nullptr) return true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_SAVEBITS;
  wc.lpfnWndProc = &Win32TipControl::WindowProc;
  wc.hInstance = m_context.Instance();
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.lpszClassName = kTipClass;
  RegisterClassExW(&wc);
  // WS_EX_NOACTIVATE and WS_EX_TOOLWINDOW keep the popup from taking focus or appearing in the
  // taskbar; the zero size is replaced in Show.
  m_window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kTipClass, L"",
                             WS_POPUP | WS_BORDER, 0, 0, 0, 0, m_context.Window(), nullptr,
                             m_context.Instance(), this);
  return m_window != nullptr;
}

void Win32TipControl::SetMaxWidth(int pixels) {
  // Tools that still had the old default width follow the new one.
  for (Tool& tool : m_tools) {
    if (tool.maxWidth == m_maxWidth) tool.maxWidth = pixels;
  }
  m_maxWidth = pixels;
}

bool Win32TipControl::AddTool(int controlId) {
  HWND owner = m_context.Window();
  HWND control = GetDlgItem(owner, controlId);
  if (control == nullptr) return false;
  RECT rect{};
  GetWindowRect(control, &rect);
  // With a null source, MapWindowPoints turns both corners from screen into owner-client
  // coordinates, the space ToolAtCursor tests in. A control moved later keeps this rectangle.
  MapWindowPoints(nullptr, owner, reinterpret_cast<POINT*>(&rect), 2);
  m_tools.push_back(Tool{controlId, rect, m_maxWidth});
  return true;
}

void Win32TipControl::SetDisplayTime(std::uint32_t ms) { m_displayTime = ms; }
void Win32TipControl::SetInitialDelay(std::uint32_t ms) { m_initialDelay = ms; }
// While inactive, RelayEvent ignores everything; deactivating also cancels a pending delay and
// hides a shown tip.
void Win32TipControl::SetActive(bool active) {
  m_active = active;
  if (!active) ClearCurrent();
}

// Returns the id of the first added tool whose rectangle holds the cursor. It returns 0 when no
// tool does, or when the owner is missing or hidden.
int Win32TipControl::ToolAtCursor() const {
  HWND owner = m_context.Window();
  if (owner == nullptr || !IsWindowVisible(owner)) return 0;
  POINT pt{};
  GetCursorPos(&pt);
  ScreenToClient(owner, &pt);
  for (const Tool& tool : m_tools) {
    if (PtInRect(&tool.rect, pt)) return tool.controlId;
  }
  return 0;
}

// Keeps m_current and any pending delay timer; ClearCurrent is the full reset.
void Win32TipControl::Hide() {
  if (m_window != nullptr) {
    KillTimer(m_window, kCheckTimer);
    if (m_shown) ShowWindow(m_window, SW_HIDE);
  }
  m_shown = false;
}

void Win32TipControl::ClearCurrent() {
  Hide();
  if (m_window != nullptr) KillTimer(m_window, kDelayTimer);
  m_current = 0;
}

void Win32TipControl::RelayEvent(const WindowMessage& message) {
  if (m_window == nullptr || !m_active) return;
  const UINT msg = message.message;
  if (HidesTip(msg)) {
    // A left press on the shown tip itself keeps it.
    if (msg == WM_LBUTTONDOWN && m_shown) {
      POINT pt{};
      GetCursorPos(&pt);
      if (WindowFromPoint(pt) == m_window) return;
    }
    ClearCurrent();
    return;
  }
  // Only mouse moves can change the current tool; other relayed messages leave the state alone.
  if (msg != WM_MOUSEMOVE && msg != WM_NCMOUSEMOVE) return;
  const int tool = ToolAtCursor();
  // Moving within one tool, or staying off all tools (both 0), neither restarts the delay nor
  // hides a shown tip.
  if (tool == m_current) return;
  ClearCurrent();
  m_current = tool;
  // With all bits set the delay never runs out: no timer at all.
  if (tool != 0 && m_initialDelay != kNoDelay) {
    // SetTimer with an id already running replaces that timer. Raising the delay to
    // USER_TIMER_MINIMUM means a delay of 0 still arrives through WM_TIMER.
    SetTimer(m_window, kDelayTimer, std::max<UINT>(m_initialDelay, USER_TIMER_MINIMUM), nullptr);
  }
}

void Win32TipControl::OnDelayExpired() {
  // Killed at once so the delay fires only once per tool entry.
  KillTimer(m_window, kDelayTimer);
  if (m_current == 0 || ToolAtCursor() != m_current) return;
  NMTTDISPINFOW info{};
  info.hdr.hwndFrom = m_window;
  info.hdr.idFrom = static_cast<UINT_PTR>(m_current);
  info.hdr.code = TTN_NEEDTEXTW;
  info.lpszText = nullptr;
  // The owner fills lpszText during this synchronous send; Show copies it into m_text before
  // anything else runs.
  SendMessageW(m_context.Window(), WM_NOTIFY, static_cast<WPARAM>(m_current),
               reinterpret_cast<LPARAM>(&info));
  // With no usable text, nothing is shown but m_current stays, so no new delay starts until the
  // pointer reaches another tool.
  if (info.lpszText == nullptr || info.lpszText == LPSTR_TEXTCALLBACKW ||
      info.lpszText[0] == L'\0') {
    return;
  }
  Show(info.lpszText);
}

// Created once from the system status font and kept until destruction. If that fails, the stock
// GUI font is returned and creation is tried again on the next call.
HFONT Win32TipControl::Font() {
  if (m_font == nullptr) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
      m_font = CreateFontIndirectW(&metrics.lfStatusFont);
    }
  }
  return m_font != nullptr ? m_font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

void Win32TipControl::Show(const std::wstring& text) {
  m_text = text;
  int width = 0;
  // Width 0 means no limit.
  for (const Tool& tool : m_tools) {
    if (tool.controlId == m_current) width = tool.maxWidth;
  }
  // Widths and margins are given at 100 %; the font already has the scale.
  const int dpi = SystemDpi();
  width = ScaleToDpi(width, dpi);
  const int margin = ScaleToDpi(kMargin, dpi);
  HDC dc = GetDC(m_window);
  HGDIOBJ old = SelectObject(dc, Font());
  // Without a maximum, a 10000-pixel box lets lines break practically only at newlines.
  RECT calc{0, 0, width > 0 ? width : 10000, 0};
  DrawTextW(dc, m_text.c_str(), -1, &calc, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_LEFT);
  SelectObject(dc, old);
  ReleaseDC(m_window, dc);

  // Text size plus a margin on each side plus one pixel per side for the WS_BORDER frame. For
  // example, 200 by 30 text at 96 dpi gives 200 + 8 + 2 = 210 by 30 + 8 + 2 = 40.
  const int w = calc.right - calc.left + 2 * margin + 2;
  const int h = calc.bottom - calc.top + 2 * margin + 2;
  POINT pt{};
  GetCursorPos(&pt);
  const int cursorHeight = GetSystemMetrics(SM_CYCURSOR);
  int x = pt.x;
  int y = pt.y + cursorHeight / 2 + ScaleToDpi(4, dpi);
  // Kept on the monitor the pointer is on.
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (GetMonitorInfoW(MonitorFromPoint(pt, MONITOR_DEFAULTTONEAREST), &monitor)) {
    const RECT& area = monitor.rcWork;
    // Clamped into the work area. For example, right edge 1920, w 300 and pointer x 1800 give x =
    // 1620.
    x = std::max<int>(area.left, std::min<int>(x, area.right - w));
    // If the tip would run past the bottom, it flips above the pointer with a 2-pixel gap, then is
    // kept below the top.
    if (y + h > area.bottom) y = pt.y - h - 2;
    y = std::max<int>(area.top, y);
  }
  SetWindowPos(m_window, HWND_TOPMOST, x, y, w, h, SWP_NOACTIVATE | SWP_SHOWWINDOW);
  InvalidateRect(m_window, nullptr, TRUE);
  m_shown = true;
  m_shownAt = GetTickCount64();
  // OnCheck measures from m_shownAt on every tick of this timer.
  SetTimer(m_window, kCheckTimer, kCheckMs, nullptr);
}

void Win32TipControl::OnCheck() {
  const ULONGLONG shownFor = GetTickCount64() - m_shownAt;
  // Compared without sign: all bits set means no limit.
  const bool expired = shownFor >= static_cast<ULONGLONG>(m_displayTime);
  // Hide, not ClearCurrent: m_current stays, so an expired tip does not come back until the
  // pointer changes tool. For example, with 5000 ms, a tip shown 5100 ms ago is hidden.
  if (ToolAtCursor() != m_current || expired) Hide();
}

void Win32TipControl::Paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(m_window, &ps);
  RECT rc{};
  GetClientRect(m_window, &rc);
  FillRect(dc, &rc, GetSysColorBrush(COLOR_INFOBK));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
  HGDIOBJ old = SelectObject(dc, Font());
  const int margin = ScaleToDpi(kMargin);
  InflateRect(&rc, -margin, -margin);
  // Drawn with the same wrap flags as Show's measurement, inset by the scaled margin.
  DrawTextW(dc, m_text.c_str(), -1, &rc, DT_WORDBREAK | DT_NOPREFIX | DT_LEFT);
  SelectObject(dc, old);
  EndPaint(m_window, &ps);
}

LRESULT CALLBACK Win32TipControl::WindowProc(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
  // Messages before WM_NCCREATE find no object and go straight to DefWindowProcW.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32TipControl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self != nullptr) {
    switch (message) {
      case WM_TIMER:
        // Both timers share this window; wParam tells which one fired.
        if (wParam == kDelayTimer) self->OnDelayExpired();
        if (wParam == kCheckTimer) self->OnCheck();
        return 0;
      case WM_PAINT:
        self->Paint();
        return 0;
      case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
      case WM_DESTROY:
        KillTimer(window, kDelayTimer);
        KillTimer(window, kCheckTimer);
        // Clearing the handle here keeps the destructor and later calls from using a destroyed
        // window; the message still reaches DefWindowProcW.
        self->m_window = nullptr;
        self->m_shown = false;
        break;
      default:
        break;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace veltora::win32
