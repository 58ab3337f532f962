// The notification-area icon component: one icon with a tooltip and a popup
// menu whose item texts follow the user-interface language.
#pragma once

#include <cstdint>
#include <map>

#include "base/system_codes.h"
#include "tray/tray_shell.h"

namespace veltora {

inline constexpr int kTrayTipChars = 127;  // szTip holds 128 wide characters

// Items of menu resource 130, as the resource carries them. id 0: separator.
struct TrayMenuItem {
  std::uint32_t commandId;
  const char16_t* text;
};
inline constexpr TrayMenuItem kTrayMenuItems[] = {
    {32775, u"Info"}, {32771, u"Einstellungen"}, {0, u""}, {1, u"Beenden"}};

class CSystemTray {
 public:
  explicit CSystemTray(ITrayShell& shell) : m_shell(shell) {}
  virtual ~CSystemTray();
  CSystemTray(const CSystemTray&) = delete;
  CSystemTray& operator=(const CSystemTray&) = delete;

  // Adds the icon with the tooltip "Veltora", id and menu 130, callback
  // WM_ICON_NOTIFY. False when there is no notification area yet; the icon
  // then follows at the next OnShellRestarted.
  bool AddTrayIcon(std::uint32_t iconResource);
  bool SetDefaultCommand(std::uint32_t item, bool byPosition);
  bool ChangeIcon(std::uint32_t iconResource);
  bool ChangeTip(const Text& tip);
  // iconId: WPARAM of WM_ICON_NOTIFY; mouseMessage: its LPARAM.
  std::intptr_t HandleTrayEvent(std::uintptr_t iconId, std::intptr_t mouseMessage);
  // "TaskbarCreated": a notification area was created, anew or for the
  // first time.
  std::intptr_t OnShellRestarted();
  // Readies a freshly loaded menu: default item, then PrepareMenu. Hosts that
  // show a menu attached to the icon call this each time it is about to show.
  void ReadyMenu(IPopupMenu& menu);
  virtual void PrepareMenu(IPopupMenu& menu);

  void HideToTray() { m_shell.HideToTray(); }
  void ShowFromTray() { m_shell.ShowFromTray(); }

  // No main window to send commands to (the second-instance path).
  void SetHasTarget(bool hasTarget) { m_bHasTarget = hasTarget; }

  bool IsInNotificationArea() const { return m_bInArea; }
  std::uint32_t CurrentIcon() const { return m_nIcon; }
  const Text& CurrentTip() const { return m_strTip; }
  std::uint32_t DefaultItem() const { return m_nDefaultItem; }
  bool DefaultByPosition() const { return m_bDefaultByPos; }

 protected:
  ITrayShell& m_shell;
  bool m_bInArea = false;
  bool m_bWanted = false;  // from AddTrayIcon on, in every notification area
  bool m_bHasTarget = true;
  std::uint32_t m_nIcon = 0;
  Text m_strTip;
  std::uint32_t m_nDefaultItem = 0;
  bool m_bDefaultByPos = true;
};

class CSystemTrayEx : public CSystemTray {
 public:
  using CSystemTray::CSystemTray;
  ~CSystemTrayEx() override;
  void SetMenuText(std::uint32_t commandId, const Text& text);
  void PrepareMenu(IPopupMenu& menu) override;

  std::map<std::uint32_t, Text> m_menuTexts;
};

}  // namespace veltora
