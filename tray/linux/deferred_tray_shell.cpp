/*
 * Forwards every tray call to a QtTrayShell once a tray host is present, and until then answers as
 * a shell without a notification area. The constructor looks for a host at once. If there is none,
 * the TrayHostWatch callback looks again each time a host may have appeared, builds the shell the
 * first time one is found, drops the watch and fires shellRestarted. While no shell exists, calls
 * with a result give false, null or a default Point. Hiding and showing fall back to the park and
 * unpark hooks.
 */
#include "tray/linux/deferred_tray_shell.h"

#include <cstdio>
#include <utility>

#include "tray/linux/tray_host_watch.h"

namespace veltora {

DeferredTrayShell::DeferredTrayShell(TrayHooks hooks) : m_hooks(std::move(hooks)) {
  // Watching first: a host that comes between the look and the watch is
  // not missed.
  m_watch = std::make_unique<TrayHostWatch>([this] { OnHostMayHaveAppeared(); });
  if (const auto host = PresentTrayHost()) {
    m_shell = std::make_unique<QtTrayShell>(m_hooks, *host);
    // A host was found at construction, so the watch has nothing left to do and goes at once.
    m_watch.reset();
  }
}

DeferredTrayShell::~DeferredTrayShell() = default;

void DeferredTrayShell::OnHostMayHaveAppeared() {
  // The shell is built only once; later signals from the watch change nothing.
  if (m_shell) return;
  const auto host = PresentTrayHost();
  if (!host) return;
  m_shell = std::make_unique<QtTrayShell>(m_hooks, *host);
  // Called from the watch's own queued call: it goes once that has returned.
  m_watch.release()->deleteLater();
  // The dialog's tray logic takes this as a new notification area and calls Add again, which now
  // reaches the shell.
  if (m_hooks.shellRestarted) m_hooks.shellRestarted();
}

bool DeferredTrayShell::Add(std::uint32_t iconResource, const Text& tip) {
  if (m_shell) return m_shell->Add(iconResource, tip);
  // The message is printed once per object, however often Add is retried.
  if (!m_toldNoTray) {
    m_toldNoTray = true;
    std::fputs("veltora: no system tray yet; guarding the UPS without an icon until a tray "
               "appears\n",
               stderr);
  }
  return false;
}

bool DeferredTrayShell::ModifyIcon(std::uint32_t iconResource) {
  // Short-circuits to false while no shell exists.
  return m_shell && m_shell->ModifyIcon(iconResource);
}

bool DeferredTrayShell::ModifyTip(const Text& tip) { return m_shell && m_shell->ModifyTip(tip); }

void DeferredTrayShell::Delete() {
  if (m_shell) m_shell->Delete();
}

std::unique_ptr<IPopupMenu> DeferredTrayShell::LoadPopupMenu(std::uint32_t menuId) {
  return m_shell ? m_shell->LoadPopupMenu(menuId) : nullptr;
}

Point DeferredTrayShell::GetCursorPos() { return m_shell ? m_shell->GetCursorPos() : Point{}; }

void DeferredTrayShell::SetForegroundWindow() {
  if (m_shell) m_shell->SetForegroundWindow();
}

void DeferredTrayShell::TrackPopupMenu(IPopupMenu& menu, Point at) {
  if (m_shell) m_shell->TrackPopupMenu(menu, at);
}

void DeferredTrayShell::PostNullMessage() {
  if (m_shell) m_shell->PostNullMessage();
}

void DeferredTrayShell::PostCommand(std::uint32_t commandId) {
  if (m_shell) m_shell->PostCommand(commandId);
}

// The settings window parks and comes back with or without a tray.
void DeferredTrayShell::HideToTray() {
  if (m_shell) {
    m_shell->HideToTray();
  } else if (m_hooks.park) {
    m_hooks.park();
  }
}

void DeferredTrayShell::ShowFromTray() {
  if (m_shell) {
    m_shell->ShowFromTray();
  } else if (m_hooks.unpark) {
    m_hooks.unpark();
  }
}

}  // namespace veltora
