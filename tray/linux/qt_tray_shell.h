// The notification-area icon on Linux: QSystemTrayIcon on an XEmbed tray, an
// item of our own on a StatusNotifierItem host.
//
// XEmbed hosts (trayer, stalonetray, older panels) pass mouse events to the
// icon. Releasing the right button reaches the dialog as WM_RBUTTONUP and the
// dialog's tray logic pops our menu at the pointer; a double click reaches it
// as WM_LBUTTONDBLCLK. No context menu is attached there, because Qt's XEmbed
// backend would then open the attached menu by itself as well. Qt reports the
// right button when it is pressed; the release is taken from the icon's own
// window where Qt lets us see it, and the press serves where it does not.
//
// StatusNotifierItem hosts (KDE, GNOME with AppIndicator, most panels) show
// the menu the icon exports over D-Bus and only report "activate" for a left
// click. There the item (StatusNotifierItem) exports the menu, readied by the
// dialog's tray logic each time the host is about to show it, and an
// activation counts as the double click (it opens the settings window). No
// QSystemTrayIcon is made there: Qt would register an item of its own.
//
// A new picture reaches the host when the event at hand is handled, just
// before the loop waits again: the shutdown request that follows a battery
// telegram leaves first, and on an XEmbed tray the repaint costs no wake-up
// of the loop of its own.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "tray/linux/status_notifier_item.h"
#include "tray/linux/xembed_icon_painter.h"
#include "tray/tray_shell.h"

class QAction;
class QMenu;
class QWidget;

namespace veltora {

enum class TrayHostKind { kXEmbed, kStatusNotifier };

// What the shell reaches outside itself. Every callback runs on the UI thread.
struct TrayHooks {
  std::function<QIcon(std::uint32_t)> icon;                       // icon resource -> picture
  std::function<void(std::uintptr_t, std::intptr_t)> trayNotify;  // WM_ICON_NOTIFY
  std::function<void(std::uint32_t)> command;                     // WM_COMMAND, already queued
  std::function<void(IPopupMenu&)> readyMenu;   // default item and language texts
  std::function<void()> shellRestarted;         // the tray host came back
  std::function<void()> park;                   // settings window out of sight
  std::function<void()> unpark;                 // and back, active
};

// A copy of the tray menu as the resource lays it out. Separators count as
// positions, as they do for a default item given by position.
class QtPopupMenu : public IPopupMenu {
 public:
  // Fills menu with the resource's items; owns it when owned is true.
  QtPopupMenu(QMenu* menu, bool owned);
  ~QtPopupMenu() override;
  QtPopupMenu(const QtPopupMenu&) = delete;
  QtPopupMenu& operator=(const QtPopupMenu&) = delete;

  bool SetDefaultItem(std::uint32_t item, bool byPosition) override;
  bool ModifyMenu(std::uint32_t commandId, const Text& text) override;

  // Back to the resource's texts with no default item, as a fresh load.
  void Reset();
  QMenu* Menu() const { return m_menu; }
  static std::uint32_t CommandOf(const QAction* action);

 private:
  QMenu* m_menu;
  bool m_owned;
};

class QtTrayShell : public QObject, public ITrayShell {
  Q_OBJECT

 public:
  // host: which path the menu takes, the kind of host present when the
  // shell is built (PresentTrayHost); Qt settles on the same.
  QtTrayShell(TrayHooks hooks, TrayHostKind host, QObject* parent = nullptr);
  ~QtTrayShell() override;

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

  TrayHostKind Host() const { return m_host; }
  // The icon on an XEmbed tray; null on a StatusNotifierItem host.
  QSystemTrayIcon* Icon() const { return m_icon.get(); }
  // The item on a StatusNotifierItem host; null on an XEmbed tray.
  StatusNotifierItem* Item() const { return m_item.get(); }

  // Maps an activation to the mouse message the dialog's tray logic expects;
  // 0 when the activation means nothing on this kind of host.
  static std::uint32_t MouseMessageFor(QSystemTrayIcon::ActivationReason reason,
                                       TrayHostKind host);

 private:
  void OnActivated(QSystemTrayIcon::ActivationReason reason);
  bool eventFilter(QObject* watched, QEvent* event) override;
  void PostTrayNotify(std::uint32_t mouse);
  // Brings the exported menu to what a fresh, readied copy shows; an
  // unchanged menu sends nothing to the host.
  void SyncExportedMenu();
  void LogState(const std::string& line);
  // The picture for the XEmbed window's paints, prepared once.
  QIcon IconFor(std::uint32_t iconResource);
  // The picture for a StatusNotifierItem host's reads, prepared once.
  std::shared_ptr<const ItemIcon> ItemIconFor(std::uint32_t iconResource);
  // Hands a picture set since the loop last waited to the host; runs each
  // time the loop is about to wait.
  void ApplyPendingIcon();
  // Sets the picture; on an XEmbed tray repaints the icon's window at once.
  void ShowIcon(std::uint32_t iconResource);
  QWidget* XEmbedIconWindow();

  TrayHooks m_hooks;
  TrayHostKind m_host;
  std::unique_ptr<QSystemTrayIcon> m_icon;
  std::unique_ptr<StatusNotifierItem> m_item;
  std::uint32_t m_iconResource = 0;  // what the host shows or is about to, to send changes only
  bool m_iconPending = false;        // m_iconResource not yet handed to Qt
  bool m_iconWaitsForLoop = false;   // handed over when the loop is about to wait
  QPointer<QWidget> m_xembedWindow;  // Qt's docked icon window, found on first use
  XEmbedIconPainter m_xembedPainter;  // later changes of its picture
  std::map<std::uint32_t, QIcon> m_readyIcons;  // each picture, ready for the XEmbed window
  std::map<std::uint32_t, std::shared_ptr<const ItemIcon>> m_readyItemIcons;  // and for the item
  Text m_tipText;  // the tooltip as the dialog gave it, to compare cheaply
  QString m_tip;
  int m_stateLog = -1;
  bool m_rightPressSeen = false;  // on the XEmbed icon's window, not yet released
  bool m_busLost = false;         // the item's session bus connection, told once
};

}  // namespace veltora
