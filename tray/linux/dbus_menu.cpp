/*
 * Serves a tray menu over D-Bus through sd-bus, in the com.canonical.dbusmenu form. DbusMenuItems
 * turns the tray's menu table into entries with dbusmenu labels. DbusMenu keeps a copy of those
 * entries and a revision number, and answers layout, property and event calls from that copy. Item
 * ids follow position: the root is 0 and entry i is id i + 1, and a command id of 0 marks a
 * separator. Update swaps in new entries, raises the revision and signals hosts. AboutToShow runs
 * a hook that may call Update, so its answer tells whether the layout changed.
 */
#include "tray/linux/dbus_menu.h"

#include <QString>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>

#include "tray/system_tray.h"

namespace veltora {

namespace {

constexpr char kInterface[] = "com.canonical.dbusmenu";
constexpr std::int32_t kRootId = 0;
// Answered as the menu's Version property.
constexpr std::uint32_t kVersion = 3;

// Reads an array of strings (as) into names.
int ReadNames(sd_bus_message* m, std::vector<std::string>& names) {
  int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "s");
  if (r < 0) return r;
  const char* name = nullptr;
  while ((r = sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &name)) > 0) names.emplace_back(name);
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// Reads an array of ids (ai).
int ReadIds(sd_bus_message* m, std::vector<std::int32_t>& ids) {
  const void* data = nullptr;
  std::size_t size = 0;
  // The data points into the message and size is in bytes, so it is divided and copied out before
  // the message goes away.
  const int r = sd_bus_message_read_array(m, SD_BUS_TYPE_INT32, &data, &size);
  if (r < 0) return r;
  const auto* first = static_cast<const std::int32_t*>(data);
  ids.assign(first, first + size / sizeof(std::int32_t));
  return r;
}

int AppendIds(sd_bus_message* reply, const std::vector<std::int32_t>& ids) {
  return sd_bus_message_append_array(reply, SD_BUS_TYPE_INT32, ids.data(),
                                     ids.size() * sizeof(std::int32_t));
}

bool Wanted(const std::vector<std::string>& names, const char* name) {
  // An empty list of names asks for every property.
  if (names.empty()) return true;
  for (const std::string& wanted : names)
    if (wanted == name) return true;
  return false;
}

int AppendProperty(sd_bus_message* reply, const char* name, char type, const void* value) {
  // The variant's signature is the single type character, e.g. "s" or "b".
  const char contents[2] = {type, '\0'};
  int r = sd_bus_message_open_container(reply, SD_BUS_TYPE_DICT_ENTRY, "sv");
  if (r >= 0) r = sd_bus_message_append_basic(reply, SD_BUS_TYPE_STRING, name);
  if (r >= 0) r = sd_bus_message_open_container(reply, SD_BUS_TYPE_VARIANT, contents);
  if (r >= 0) r = sd_bus_message_append_basic(reply, type, value);
  // Closes the variant first, then the dictionary entry, in reverse order of opening.
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r;
}

// The menu's own properties, the same for its whole life.
int MenuProperty(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                 const char* property, sd_bus_message* reply, void* /*self*/,
                 sd_bus_error* /*error*/) {
  if (std::strcmp(property, "Version") == 0) return sd_bus_message_append(reply, "u", kVersion);
  if (std::strcmp(property, "TextDirection") == 0) return sd_bus_message_append(reply, "s", "ltr");
  if (std::strcmp(property, "Status") == 0) return sd_bus_message_append(reply, "s", "normal");
  // Every other property, which here can only be IconThemePath, is an empty string array.
  return sd_bus_message_append(reply, "as", 0);
}

int NoSuchItem(sd_bus_error* error, std::int32_t id) {
  return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "No menu item with id %d", int(id));
}

}  // namespace

// --- DbusMenuItems -----------------------------------------------------------

DbusMenuItems::DbusMenuItems() {
  for (const TrayMenuItem& item : kTrayMenuItems)
    m_entries.push_back({item.commandId, DbusMenuLabel(item.text)});
}

bool DbusMenuItems::SetDefaultItem(std::uint32_t item, bool byPosition) {
  int chosen = -1;
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    // Separators can never become the default, not even by position.
    if (m_entries[i].commandId == 0) continue;
    // A later match overwrites an earlier one, so the last matching entry wins.
    if (byPosition ? i == item : m_entries[i].commandId == item) chosen = int(i);
  }
  if (chosen < 0) return false;
  m_default = chosen;
  return true;
}

bool DbusMenuItems::ModifyMenu(std::uint32_t commandId, const Text& text) {
  bool found = false;
  for (MenuEntry& entry : m_entries) {
    // A command id of 0 never matches, so ModifyMenu(0, …) returns false instead of relabelling
    // separators.
    if (entry.commandId == 0 || entry.commandId != commandId) continue;
    entry.label = DbusMenuLabel(text);
    found = true;
  }
  return found;
}

std::string DbusMenuLabel(const Text& text) {
  Text label;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A lone '&' at the very end fails this test and falls through to be copied as is.
    if (text[i] == u'&' && i + 1 < text.size()) {
      // Win32 mnemonics become dbusmenu ones: "E&xit" gives "E_xit", and "A && B" gives "A & B".
      label += text[i + 1] == u'&' ? u"&" : u"_";
      if (text[i + 1] == u'&') ++i;
    } else if (text[i] == u'_') {
      // A literal underscore is doubled so it is not read as a mnemonic: "a_b" gives "a__b".
      label += u"__";
    } else {
      label += text[i];
    }
  }
  // The UTF-16 label is turned into the UTF-8 that D-Bus strings carry.
  return QString::fromStdU16String(label).toStdString();
}

// --- DbusMenu ----------------------------------------------------------------

const sd_bus_vtable DbusMenu::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", &MenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", &MenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", &MenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", &MenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", &DbusMenu::GetLayout, 0),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", &DbusMenu::GetGroupProperties, 0),
    SD_BUS_METHOD("GetProperty", "is", "v", &DbusMenu::GetProperty, 0),
    SD_BUS_METHOD("Event", "isvu", "", &DbusMenu::Event, 0),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", &DbusMenu::EventGroup, 0),
    SD_BUS_METHOD("AboutToShow", "i", "b", &DbusMenu::AboutToShow, 0),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", &DbusMenu::AboutToShowGroup, 0),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END};

DbusMenu::DbusMenu(DbusMenuHooks hooks) : m_hooks(std::move(hooks)) {
  m_entries = DbusMenuItems().Entries();
}

DbusMenu::~DbusMenu() { Unexport(); }

int DbusMenu::Export(sd_bus* bus) {
  // Drops any earlier export first, so a second Export replaces the slot instead of leaking it.
  Unexport();
  const int r = sd_bus_add_object_vtable(bus, &m_slot, kPath, kInterface, kVtable, this);
  if (r < 0) return r;
  // m_bus is set only after the vtable is added; Update uses it to decide whether to signal.
  m_bus = bus;
  return 0;
}

void DbusMenu::Unexport() {
  // sd_bus_slot_unref returns null, which clears the slot and makes a second Unexport harmless.
  m_slot = sd_bus_slot_unref(m_slot);
  m_bus = nullptr;
}

bool DbusMenu::Update(const DbusMenuItems& items) {
  // Identical entries change nothing: no new revision and no signal.
  if (items.Entries() == m_entries) return false;
  // The old entries are kept so label changes can be found by position.
  const std::vector<MenuEntry> before = std::exchange(m_entries, items.Entries());
  // The revision rises even while unexported, so a host that reads the layout later sees a newer
  // number.
  ++m_revision;
  // A host that cannot be told reads the new layout at its next opening.
  if (m_bus != nullptr) {
    // Hosts that keep the items they know (GNOME's AppIndicator extension)
    // take new texts of the same ids only from this signal.
    (void)EmitLabelChanges(before);
    (void)sd_bus_emit_signal(m_bus, kPath, kInterface, "LayoutUpdated", "ui", m_revision, kRootId);
  }
  return true;
}

int DbusMenu::EmitLabelChanges(const std::vector<MenuEntry>& before) {
  // With a different number of entries only LayoutUpdated is meaningful, so nothing is sent and 0
  // is returned.
  if (before.size() != m_entries.size()) return 0;
  sd_bus_message* signal = nullptr;
  int r = sd_bus_message_new_signal(m_bus, &signal, kPath, kInterface, "ItemsPropertiesUpdated");
  if (r >= 0) r = sd_bus_message_open_container(signal, SD_BUS_TYPE_ARRAY, "(ia{sv})");
  bool any = false;
  for (std::size_t i = 0; r >= 0 && i < m_entries.size(); ++i) {
    const MenuEntry& entry = m_entries[i];
    // Same length but a different command at some position means a reordered menu, so the whole
    // message is dropped.
    if (entry.commandId != before[i].commandId) {
      r = -EINVAL;  // another layout: LayoutUpdated alone says it
      break;
    }
    // Separators and unchanged labels are left out of the signal.
    if (entry.commandId == 0 || entry.label == before[i].label) continue;
    any = true;
    // The item id is the position plus one, matching GetLayout.
    const std::int32_t id = std::int32_t(i + 1);
    r = sd_bus_message_open_container(signal, SD_BUS_TYPE_STRUCT, "ia{sv}");
    if (r >= 0) r = sd_bus_message_append_basic(signal, SD_BUS_TYPE_INT32, &id);
    if (r >= 0) r = sd_bus_message_open_container(signal, SD_BUS_TYPE_ARRAY, "{sv}");
    if (r >= 0) r = AppendProperty(signal, "label", SD_BUS_TYPE_STRING, entry.label.c_str());
    if (r >= 0) r = sd_bus_message_close_container(signal);
    if (r >= 0) r = sd_bus_message_close_container(signal);
  }
  if (r >= 0) r = sd_bus_message_close_container(signal);
  // No property removed.
  if (r >= 0) r = sd_bus_message_append(signal, "a(ias)", 0);
  // Sent only when at least one label changed; the message is released on every path.
  if (r >= 0 && any) r = sd_bus_send(m_bus, signal, nullptr);
  sd_bus_message_unref(signal);
  return r;
}

bool DbusMenu::Known(std::int32_t id) const {
  // Valid ids run from 0 to the number of entries, both inclusive.
  return id >= kRootId && std::size_t(id) <= m_entries.size();
}

std::vector<DbusMenu::Property> DbusMenu::PropertiesOf(std::int32_t id) const {
  // Callers check Known first; the id is used as an index without a bounds check.
  if (id == kRootId) return {{"children-display", SD_BUS_TYPE_STRING, "submenu", 0}};
  const MenuEntry& entry = m_entries[std::size_t(id) - 1];
  if (entry.commandId == 0)
    return {{"type", SD_BUS_TYPE_STRING, "separator", 0}, {"visible", SD_BUS_TYPE_BOOLEAN, {}, 1}};
  return {{"enabled", SD_BUS_TYPE_BOOLEAN, {}, 1},
          {"label", SD_BUS_TYPE_STRING, entry.label, 0},
          {"visible", SD_BUS_TYPE_BOOLEAN, {}, 1}};
}

int DbusMenu::AppendProperties(sd_bus_message* reply, std::int32_t id,
                               const std::vector<std::string>& names) const {
  int r = sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "{sv}");
  // Each property is skipped once an earlier append failed, and the failure code is returned.
  for (const Property& property : PropertiesOf(id)) {
    if (r < 0) break;
    if (!Wanted(names, property.name)) continue;
    // Booleans are passed by address, strings as their character pointer.
    r = property.type == SD_BUS_TYPE_BOOLEAN
            ? AppendProperty(reply, property.name, property.type, &property.flag)
            : AppendProperty(reply, property.name, property.type, property.text.c_str());
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r;
}

int DbusMenu::AppendLayout(sd_bus_message* reply, std::int32_t id, std::int32_t depth,
                           const std::vector<std::string>& names) const {
  int r = sd_bus_message_open_container(reply, SD_BUS_TYPE_STRUCT, "ia{sv}av");
  if (r >= 0) r = sd_bus_message_append_basic(reply, SD_BUS_TYPE_INT32, &id);
  if (r >= 0) r = AppendProperties(reply, id, names);
  if (r >= 0) r = sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "v");
  // Only the root has children; a depth of 0 asks for the root alone, while any other depth,
  // including -1, lists every entry.
  if (id == kRootId && depth != 0) {
    for (std::size_t i = 0; r >= 0 && i < m_entries.size(); ++i) {
      // Each child goes inside a variant holding its own (ia{sv}av) structure.
      r = sd_bus_message_open_container(reply, SD_BUS_TYPE_VARIANT, "(ia{sv}av)");
      if (r >= 0) r = AppendLayout(reply, std::int32_t(i + 1), depth - 1, names);
      if (r >= 0) r = sd_bus_message_close_container(reply);
    }
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r;
}

bool DbusMenu::HandleEvent(std::int32_t id, const char* eventId) {
  if (!Known(id)) return false;
  // Only a "clicked" event on a real entry reaches the hook; other events, and events on the root
  // or on separators, are accepted and ignored.
  if (id != kRootId && std::strcmp(eventId, "clicked") == 0) {
    const std::uint32_t command = m_entries[std::size_t(id) - 1].commandId;
    // A separator's command 0 is never passed on.
    if (command != 0 && m_hooks.clicked) m_hooks.clicked(command);
  }
  return true;
}

bool DbusMenu::Announce() {
  const std::uint32_t before = m_revision;
  // The hook may call Update; a raised revision is how the change is seen here.
  if (m_hooks.aboutToShow) m_hooks.aboutToShow();
  return m_revision != before;
}

int DbusMenu::GetLayout(sd_bus_message* m, void* self, sd_bus_error* error) {
  const auto* menu = static_cast<const DbusMenu*>(self);
  std::int32_t parent = 0;
  std::int32_t depth = 0;
  std::vector<std::string> names;
  int r = sd_bus_message_read(m, "ii", &parent, &depth);
  if (r >= 0) r = ReadNames(m, names);
  if (r < 0) return r;
  // An unknown parent is answered with an InvalidArgs error, not an empty layout.
  if (!menu->Known(parent)) return NoSuchItem(error, parent);

  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(m, &reply);
  // The reply starts with the current revision, followed by the layout from the parent down.
  if (r >= 0) r = sd_bus_message_append_basic(reply, SD_BUS_TYPE_UINT32, &menu->m_revision);
  if (r >= 0) r = menu->AppendLayout(reply, parent, depth, names);
  // A null bus sends the reply on the bus the call came from.
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int DbusMenu::GetGroupProperties(sd_bus_message* m, void* self, sd_bus_error* /*error*/) {
  const auto* menu = static_cast<const DbusMenu*>(self);
  std::vector<std::int32_t> ids;
  std::vector<std::string> names;
  int r = ReadIds(m, ids);
  if (r >= 0) r = ReadNames(m, names);
  if (r < 0) return r;
  // No ids: every item.
  if (ids.empty())
    for (std::size_t i = 1; i <= menu->m_entries.size(); ++i) ids.push_back(std::int32_t(i));

  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "(ia{sv})");
  for (const std::int32_t id : ids) {
    if (r < 0) break;
    // Unknown ids are skipped without an error, unlike in GetProperty.
    if (!menu->Known(id)) continue;  // unknown ids are left out
    r = sd_bus_message_open_container(reply, SD_BUS_TYPE_STRUCT, "ia{sv}");
    if (r >= 0) r = sd_bus_message_append_basic(reply, SD_BUS_TYPE_INT32, &id);
    if (r >= 0) r = menu->AppendProperties(reply, id, names);
    if (r >= 0) r = sd_bus_message_close_container(reply);
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int DbusMenu::GetProperty(sd_bus_message* m, void* self, sd_bus_error* error) {
  const auto* menu = static_cast<const DbusMenu*>(self);
  std::int32_t id = 0;
  const char* name = nullptr;
  const int r = sd_bus_message_read(m, "is", &id, &name);
  if (r < 0) return r;
  if (!menu->Known(id)) return NoSuchItem(error, id);
  for (const Property& property : menu->PropertiesOf(id)) {
    if (std::strcmp(property.name, name) != 0) continue;
    if (property.type == SD_BUS_TYPE_BOOLEAN)
      return sd_bus_reply_method_return(m, "v", "b", property.flag);
    return sd_bus_reply_method_return(m, "v", "s", property.text.c_str());
  }
  // A known item without the named property is answered with InvalidArgs too.
  return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "Menu item %d has no property %s",
                           int(id), name);
}

int DbusMenu::Event(sd_bus_message* m, void* self, sd_bus_error* error) {
  auto* menu = static_cast<DbusMenu*>(self);
  std::int32_t id = 0;
  const char* eventId = nullptr;
  const int r = sd_bus_message_read(m, "is", &id, &eventId);
  if (r < 0) return r;
  // An unknown id gets an error reply; a known id gets an empty reply, even when nothing ran.
  if (!menu->HandleEvent(id, eventId)) return NoSuchItem(error, id);
  return sd_bus_reply_method_return(m, nullptr);
}

int DbusMenu::EventGroup(sd_bus_message* m, void* self, sd_bus_error* /*error*/) {
  auto* menu = static_cast<DbusMenu*>(self);
  std::vector<std::int32_t> unknown;
  int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(isvu)");
  if (r < 0) return r;
  // enter_container returns 0 at the end of the array, ending the loop.
  while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, "isvu")) > 0) {
    std::int32_t id = 0;
    const char* eventId = nullptr;
    r = sd_bus_message_read(m, "is", &id, &eventId);
    // The event data and timestamp are not used and are skipped.
    if (r >= 0) r = sd_bus_message_skip(m, "vu");
    if (r >= 0) r = sd_bus_message_exit_container(m);
    // A malformed entry aborts the whole call, although events before it have already run.
    if (r < 0) return r;
    // The reply lists the ids that were not found, in the order they came.
    if (!menu->HandleEvent(id, eventId)) unknown.push_back(id);
  }
  if (r >= 0) r = sd_bus_message_exit_container(m);
  if (r < 0) return r;

  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = AppendIds(reply, unknown);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int DbusMenu::AboutToShow(sd_bus_message* m, void* self, sd_bus_error* error) {
  auto* menu = static_cast<DbusMenu*>(self);
  std::int32_t id = 0;
  const int r = sd_bus_message_read(m, "i", &id);
  if (r < 0) return r;
  if (!menu->Known(id)) return NoSuchItem(error, id);
  // True tells the host to fetch the layout again, because the hook changed it.
  return sd_bus_reply_method_return(m, "b", int(menu->Announce()));
}

int DbusMenu::AboutToShowGroup(sd_bus_message* m, void* self, sd_bus_error* /*error*/) {
  auto* menu = static_cast<DbusMenu*>(self);
  std::vector<std::int32_t> ids;
  int r = ReadIds(m, ids);
  if (r < 0) return r;
  std::vector<std::int32_t> unknown;
  bool any = false;
  for (const std::int32_t id : ids) {
    if (menu->Known(id)) {
      any = true;
    } else {
      unknown.push_back(id);
    }
  }
  // One readying for the whole group.
  std::vector<std::int32_t> updated;
  // The hook runs once for the whole group, and only if the group holds some known id; a change
  // reports the root as updated, because every entry hangs from it.
  if (any && menu->Announce()) updated.push_back(kRootId);

  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = AppendIds(reply, updated);
  if (r >= 0) r = AppendIds(reply, unknown);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

}  // namespace veltora
