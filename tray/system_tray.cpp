#include "tray/system_tray.h"

#include <iterator>

#include "res/resource_ids.h"

namespace veltora {

namespace {

constexpr char16_t kInitialTip[] = u"Veltora";

// The command behind a default item given by position, as the menu resource
// lays its items out; 0 when the position holds no command.
std::uint32_t CommandAtPosition(std::uint32_t position) {
  if (position >= std::size(kTrayMenuItems)) return 0;
  return kTrayMenuItems[position].commandId;
}

}  // namespace

CSystemTray::~CSystemTray() {
  // An icon left behind would stay in the notification area until the
  // pointer passes over it.
  if (m_bInArea) {
    m_shell.Delete();
    m_bInArea = false;
  }
}

// A refused add is not the end: the program protects all the same, and the
// icon is added when a notification area appears ("TaskbarCreated").
bool CSystemTray::AddTrayIcon(std::uint32_t iconResource) {
  m_nIcon = iconResource;
  m_strTip = kInitialTip;
  m_bWanted = true;
  m_bInArea = m_shell.Add(m_nIcon, m_strTip);
  return m_bInArea;
}

bool CSystemTray::SetDefaultCommand(std::uint32_t item, bool byPosition) {
  m_nDefaultItem = item;
  m_bDefaultByPos = byPosition;
  return true;
}

// While the icon is not in the notification area a change is only kept, so
// that a later re-add after a shell restart shows the latest state.
bool CSystemTray::ChangeIcon(std::uint32_t iconResource) {
  m_nIcon = iconResource;
  if (!m_bInArea) return false;
  return m_shell.ModifyIcon(m_nIcon);
}

bool CSystemTray::ChangeTip(const Text& tip) {
  m_strTip = tip.substr(0, kTrayTipChars);
  if (!m_bInArea) return false;
  return m_shell.ModifyTip(m_strTip);
}

std::intptr_t CSystemTray::HandleTrayEvent(std::uintptr_t iconId, std::intptr_t mouseMessage) {
  if (iconId != TRAY_ICON_ID) return 0;
  if (!m_bHasTarget) return 0;

  const auto mouse = static_cast<std::uint32_t>(mouseMessage) & 0xFFFFu;
  if (mouse == kWmRButtonUp) {
    auto menu = m_shell.LoadPopupMenu(IDR_TRAYMENU);
    if (!menu) return 0;
    ReadyMenu(*menu);
    const Point at = m_shell.GetCursorPos();
    // Without the foreground the menu would not close when the user clicks
    // elsewhere; the null message afterwards lets it close on the first click.
    m_shell.SetForegroundWindow();
    m_shell.TrackPopupMenu(*menu, at);
    m_shell.PostNullMessage();
  } else if (mouse == kWmLButtonDblClk) {
    m_shell.SetForegroundWindow();
    const std::uint32_t command =
        m_bDefaultByPos ? CommandAtPosition(m_nDefaultItem) : m_nDefaultItem;
    if (command != 0) m_shell.PostCommand(command);
  }
  return 1;
}

std::intptr_t CSystemTray::OnShellRestarted() {
  // Each new notification area gets the icon with the latest picture and
  // tooltip: again after a restart, or for the first time when there was
  // none at start. An add it refuses waits for the next one.
  if (m_bWanted) m_bInArea = m_shell.Add(m_nIcon, m_strTip);
  return 0;
}

void CSystemTray::ReadyMenu(IPopupMenu& menu) {
  menu.SetDefaultItem(m_nDefaultItem, m_bDefaultByPos);
  PrepareMenu(menu);
}

void CSystemTray::PrepareMenu(IPopupMenu& /*menu*/) {}

CSystemTrayEx::~CSystemTrayEx() { m_menuTexts.clear(); }

void CSystemTrayEx::SetMenuText(std::uint32_t commandId, const Text& text) {
  m_menuTexts[commandId] = text;
}

// The menu is loaded afresh from the resource each time, so the recorded
// texts are written into every copy before it shows.
void CSystemTrayEx::PrepareMenu(IPopupMenu& menu) {
  for (const auto& [commandId, text] : m_menuTexts) menu.ModifyMenu(commandId, text);
}

}  // namespace veltora
