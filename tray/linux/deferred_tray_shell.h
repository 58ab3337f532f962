// The tray shell of a program that may start before the desktop has a tray,
// or on a desktop without one.
//
// Qt settles once per process, when the first tray icon is made, whether
// icons go over D-Bus (StatusNotifierItem) or dock into an XEmbed tray. So no
// icon is made before a tray host is there: until then Add reports that
// there is no notification area and the settings window parks without one.
// When a host appears, the Qt shell is built for its kind and the dialog's
// tray logic hears of it as of a new notification area, and adds the icon.
#pragma once

#include <QObject>

#include <memory>

#include "tray/linux/qt_tray_shell.h"
#include "tray/tray_shell.h"

namespace veltora {

class TrayHostWatch;

class DeferredTrayShell : public ITrayShell {
 public:
  explicit DeferredTrayShell(TrayHooks hooks);
  ~DeferredTrayShell() override;
  DeferredTrayShell(const DeferredTrayShell&) = delete;
  DeferredTrayShell& operator=(const DeferredTrayShell&) = delete;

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

  // Null until a tray host has appeared.
  QtTrayShell* Shell() const { return m_shell.get(); }

 private:
  void OnHostMayHaveAppeared();

  TrayHooks m_hooks;
  std::unique_ptr<QtTrayShell> m_shell;
  std::unique_ptr<TrayHostWatch> m_watch;
  bool m_toldNoTray = false;
};

}  // namespace veltora
