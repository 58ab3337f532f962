// The notification-area icon, its popup menu and the parking of the settings
// window, on the Windows shell and window manager.
#pragma once

#include <memory>

#include "base/win32/win32_window_context.h"
#include "tray/tray_shell.h"

namespace veltora::win32 {

// The dialog host routes this private message to the tray component's
// OnShellRestarted; the tray's own top-level message window sends it when
// the shell broadcasts "TaskbarCreated" (a parked settings window is no
// top-level window and would not hear the broadcast).
inline constexpr UINT kWmShellRestarted = WM_APP + 11;

class Win32PopupMenu : public IPopupMenu {
 public:
  Win32PopupMenu(HMENU menu, HMENU popup) : m_menu(menu), m_popup(popup) {}
  ~Win32PopupMenu() override { DestroyMenu(m_menu); }
  Win32PopupMenu(const Win32PopupMenu&) = delete;
  Win32PopupMenu& operator=(const Win32PopupMenu&) = delete;
  bool SetDefaultItem(std::uint32_t item, bool byPosition) override;
  bool ModifyMenu(std::uint32_t commandId, const Text& text) override;
  HMENU Popup() const { return m_popup; }

 private:
  HMENU m_menu;
  HMENU m_popup;
};

class Win32TrayShell : public ITrayShell {
 public:
  explicit Win32TrayShell(const WindowContext& context) : m_context(context) {}
  ~Win32TrayShell() override;
  Win32TrayShell(const Win32TrayShell&) = delete;
  Win32TrayShell& operator=(const Win32TrayShell&) = delete;

  bool Add(std::uint32_t iconResource, const Text& tip) override;
  bool ModifyIcon(std::uint32_t iconResource) override;
  bool ModifyTip(const Text& tip) override;
  void Delete() override;
  std::unique_ptr<IPopupMenu> LoadPopupMenu(std::uint32_t menuId) override;
  Point GetCursorPos() override;
  void SetForegroundWindow() override;
  void TrackPopupMenu(IPopupMenu& menu, Point at) override;
  void PostNullMessage() override;
  void PostCommand(std::uint32_t commandId) override;
  void HideToTray() override;
  void ShowFromTray() override;

  // The component's message window (exists after the first Add).
  // A balloon notification from the icon (NIF_INFO) with the error or the
  // warning icon; false when the notification area refused it.
  bool ShowBalloon(const Text& title, const Text& text, bool error);

  HWND MessageWindow() const { return m_messageWindow; }
  // The hidden top-level parent of a parked window; one per process.
  static HWND ParkingWindow();

 private:
  void FillIconData(NOTIFYICONDATAW& data, UINT flags) const;
  void CreateMessageWindow();
  static LRESULT CALLBACK MessageWindowProc(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);

  const WindowContext& m_context;
  HWND m_messageWindow = nullptr;
  HICON m_icon = nullptr;
  bool m_ownsIcon = false;
};

// Where the notification area is on screen: the end point of the parking
// animation. Falls back to the task bar's far end, then the work area's
// bottom right corner.
RECT NotificationAreaRect();
// SPI_GETANIMATION's iMinAnimate.
bool MinimiseAnimationOn();

}  // namespace veltora::win32
