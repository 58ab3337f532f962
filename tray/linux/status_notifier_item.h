// The tray icon on a StatusNotifierItem host (KDE, GNOME with AppIndicator,
// waybar and most other panels): org.kde.StatusNotifierItem on
// /StatusNotifierItem and its menu, served on a session bus connection of
// our own that the UI thread's loop drives. A change leaves in the wake-up
// that made it, and the host's read of the picture wakes only the UI
// thread, which answers from bytes prepared once per picture.
//
// The tooltip, a short description of the state, is also the icon's
// accessible description.
//
// The item registers with org.kde.StatusNotifierWatcher whenever a watcher
// takes that name, the first one and each that comes back after a panel
// restart.
#pragma once

#include <systemd/sd-bus.h>

#include <QIcon>
#include <QSystemTrayIcon>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tray/linux/dbus_menu.h"
#include "tray/linux/sd_bus_qt_source.h"

namespace veltora {

// One size of a picture as the item's host reads it: plain (not
// premultiplied) ARGB32, each pixel in network byte order.
struct ItemPixmap {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> argb;
  bool operator==(const ItemPixmap&) const = default;
};
using ItemIcon = std::vector<ItemPixmap>;

// Every size of icon up to 64 pixels, the pixels Qt's own conversion of the
// picture gives; larger sizes only cost the bus.
ItemIcon ItemIconOf(const QIcon& icon);

struct StatusNotifierItemHooks {
  // Activate: Trigger, SecondaryActivate: MiddleClick, ContextMenu: Context.
  std::function<void(QSystemTrayIcon::ActivationReason)> activated;
  std::function<void()> watcherReturned;  // registered again with a new watcher
  std::function<void(int)> lost;          // the bus connection failed; a negative errno
  DbusMenuHooks menu;
};

class StatusNotifierItem {
 public:
  static constexpr char kPath[] = "/StatusNotifierItem";

  // Connects to the session bus; nothing is shown before Show. id: the
  // item's Id and Title.
  StatusNotifierItem(std::string id, StatusNotifierItemHooks hooks);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // False without a session bus, or after it was lost.
  bool Connected() const;
  // Serves the item and its menu and registers it with the watcher; false
  // when that is not possible.
  bool Show();
  void Hide();
  bool Shown() const { return m_itemSlot != nullptr; }

  // The host hears of a different picture or tooltip (NewIcon, NewToolTip);
  // the same one again sends nothing.
  void SetIcon(std::shared_ptr<const ItemIcon> icon);
  void SetToolTip(const std::string& tip);

  // Takes the texts of a readied copy of the menu; a host that shows it
  // hears of a change. True when something changed.
  bool UpdateMenu(const DbusMenuItems& items);

  const ItemIcon* Icon() const { return m_icon.get(); }
  const std::string& ToolTip() const { return m_tip; }

 private:
  static int Property(sd_bus* bus, const char* path, const char* interface, const char* property,
                      sd_bus_message* reply, void* self, sd_bus_error* error);
  static int Activate(sd_bus_message* m, void* self, sd_bus_error* error);
  static int SecondaryActivate(sd_bus_message* m, void* self, sd_bus_error* error);
  static int ContextMenu(sd_bus_message* m, void* self, sd_bus_error* error);
  static int Ignored(sd_bus_message* m, void* self, sd_bus_error* error);
  static int OnWatcherOwner(sd_bus_message* m, void* self, sd_bus_error* error);
  static int OnWatcherChanged(sd_bus_message* m, void* self, sd_bus_error* error);
  static int OnRegistered(sd_bus_message* m, void* self, sd_bus_error* error);
  static const sd_bus_vtable kVtable[];

  int Pointed(sd_bus_message* m, QSystemTrayIcon::ActivationReason reason);
  void Register();
  void Emit(const char* signal);
  void OnLost(int error);

  std::string m_id;
  StatusNotifierItemHooks m_hooks;
  DbusMenu m_menu;
  std::shared_ptr<const ItemIcon> m_icon;
  std::string m_tip;
  sd_bus* m_bus = nullptr;
  std::unique_ptr<SdBusQtSource> m_source;
  sd_bus_slot* m_itemSlot = nullptr;      // the exported item, while shown
  sd_bus_slot* m_watchSlot = nullptr;     // the watcher's comings and goings
  sd_bus_slot* m_ownerCall = nullptr;     // is a watcher there at start
  sd_bus_slot* m_registerCall = nullptr;  // the registration under way
  bool m_watcherPresent = false;
};

}  // namespace veltora
