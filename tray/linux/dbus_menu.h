// The tray menu as a StatusNotifierItem host reads it: com.canonical.dbusmenu
// on /MenuBar, a root with the resource's items as its children. An item's
// id is its position plus one, the same in every layout. The host announces
// an opening (AboutToShow) and the menu is readied then, as every copy the
// dialog's tray logic opens is; a click on an item posts its command.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tray/tray_shell.h"

namespace veltora {

struct MenuEntry {
  std::uint32_t commandId;  // 0: a separator
  std::string label;        // UTF-8, the mnemonic marked with '_'
  bool operator==(const MenuEntry&) const = default;
};

// A copy of the tray menu as the resource lays it out, for the dialog's
// tray logic to ready. Separators count as positions, as they do for a
// default item given by position.
class DbusMenuItems : public IPopupMenu {
 public:
  DbusMenuItems();
  bool SetDefaultItem(std::uint32_t item, bool byPosition) override;
  bool ModifyMenu(std::uint32_t commandId, const Text& text) override;

  const std::vector<MenuEntry>& Entries() const { return m_entries; }
  // Position of the default item; -1 for none.
  int DefaultPosition() const { return m_default; }

 private:
  std::vector<MenuEntry> m_entries;
  int m_default = -1;
};

// "&Settings" -> "_Settings", "&&" -> "&", "_" -> "__": dbusmenu marks the
// mnemonic with an underscore.
std::string DbusMenuLabel(const Text& text);

struct DbusMenuHooks {
  std::function<void()> aboutToShow;            // ready the menu: Update
  std::function<void(std::uint32_t)> clicked;   // an item's command
};

class DbusMenu {
 public:
  static constexpr char kPath[] = "/MenuBar";

  explicit DbusMenu(DbusMenuHooks hooks);
  ~DbusMenu();
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  // Serves the menu on bus until Unexport; a negative errno when sd-bus
  // refused.
  int Export(sd_bus* bus);
  void Unexport();

  // Takes the texts of a readied copy; a host that shows the menu hears of
  // a change (ItemsPropertiesUpdated with the new labels, LayoutUpdated).
  // True when something changed.
  bool Update(const DbusMenuItems& items);
  const std::vector<MenuEntry>& Entries() const { return m_entries; }
  std::uint32_t Revision() const { return m_revision; }

 private:
  static int GetLayout(sd_bus_message* m, void* self, sd_bus_error* error);
  static int GetGroupProperties(sd_bus_message* m, void* self, sd_bus_error* error);
  static int GetProperty(sd_bus_message* m, void* self, sd_bus_error* error);
  static int Event(sd_bus_message* m, void* self, sd_bus_error* error);
  static int EventGroup(sd_bus_message* m, void* self, sd_bus_error* error);
  static int AboutToShow(sd_bus_message* m, void* self, sd_bus_error* error);
  static int AboutToShowGroup(sd_bus_message* m, void* self, sd_bus_error* error);
  static const sd_bus_vtable kVtable[];

  struct Property {
    const char* name;
    char type;         // 's' or 'b'
    std::string text;  // a string's value
    int flag;          // a boolean's value
  };

  bool Known(std::int32_t id) const;
  std::vector<Property> PropertiesOf(std::int32_t id) const;
  // Appends the item's layout (ia{sv}av); children only for the root and
  // while depth is not 0.
  int AppendLayout(sd_bus_message* reply, std::int32_t id, std::int32_t depth,
                   const std::vector<std::string>& names) const;
  int AppendProperties(sd_bus_message* reply, std::int32_t id,
                       const std::vector<std::string>& names) const;
  // ItemsPropertiesUpdated with the labels that differ from before; nothing
  // when none does or the items are others.
  int EmitLabelChanges(const std::vector<MenuEntry>& before);
  // A click on the item: its command.
  bool HandleEvent(std::int32_t id, const char* eventId);
  // The host is about to open the menu: readied now, whichever id it names.
  bool Announce();

  DbusMenuHooks m_hooks;
  std::vector<MenuEntry> m_entries;
  std::uint32_t m_revision = 1;
  sd_bus* m_bus = nullptr;
  sd_bus_slot* m_slot = nullptr;
};

}  // namespace veltora
