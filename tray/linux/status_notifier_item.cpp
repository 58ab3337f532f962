/*
 * Serves org.kde.StatusNotifierItem and its menu on a user-bus connection owned by the item,
 * driven by an SdBusQtSource. The constructor starts two asynchronous steps, a match on the
 * watcher name's NameOwnerChanged and a GetNameOwner call, and both replies set m_watcherPresent
 * and call Register. Register sends RegisterStatusNotifierItem only while the item is shown, a
 * watcher is present and the connection lives. SetIcon and SetToolTip store values and emit change
 * signals, and the host's property reads are answered from those stored values by Property. A
 * failed connection reaches OnLost through the source's callback, which clears the watcher flag so
 * nothing more is registered.
 */
#include "tray/linux/status_notifier_item.h"

#include <QImage>
#include <QList>
#include <QPixmap>
#include <QSize>

#include <cstring>
#include <utility>

namespace veltora {

namespace {

constexpr char kInterface[] = "org.kde.StatusNotifierItem";
constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kWatcherMatch[] =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
    "arg0='org.kde.StatusNotifierWatcher'";
// Sizes above this many pixels in either direction are left out of the pixmaps sent to the host.
constexpr int kItemIconLimit = 64;

// Writes an a(iiay) array, empty when icon is null. The first negative sd-bus result stops the
// loop and is returned, and the outer array is then left unclosed.
int AppendPixmaps(sd_bus_message* reply, const ItemIcon* icon) {
  int r = sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "(iiay)");
  if (icon != nullptr) {
    for (const ItemPixmap& pixmap : *icon) {
      if (r < 0) break;
      r = sd_bus_message_open_container(reply, SD_BUS_TYPE_STRUCT, "iiay");
      if (r >= 0) r = sd_bus_message_append(reply, "ii", pixmap.width, pixmap.height);
      if (r >= 0)
        r = sd_bus_message_append_array(reply, SD_BUS_TYPE_BYTE, pixmap.argb.data(),
                                        pixmap.argb.size());
      if (r >= 0) r = sd_bus_message_close_container(reply);
    }
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r;
}

}  // namespace

// Converts an icon to the host's byte layout, keeping only available sizes within the limit. For
// example, sizes 16, 32 and 128 keep 16 and 32, and a 32x32 image yields 32*32*4 = 4096 bytes.
ItemIcon ItemIconOf(const QIcon& icon) {
  ItemIcon ready;
  if (icon.isNull()) return ready;
  QList<QSize> sizes;
  for (const QSize& size : icon.availableSizes())
    if (size.width() <= kItemIconLimit && size.height() <= kItemIconLimit) sizes.append(size);
  // No size fits, for example only 128x128 or a scalable icon with no listed sizes. In that case a
  // single size no larger than 64x64 is asked for.
  if (sizes.isEmpty()) sizes.append(icon.actualSize(QSize(kItemIconLimit, kItemIconLimit)));
  for (const QSize& size : sizes) {
    const QImage image =
        icon.pixmap(size, 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
    if (image.isNull()) continue;
    ItemPixmap pixmap;
    pixmap.width = image.width();
    pixmap.height = image.height();
    pixmap.argb.reserve(std::size_t(image.width()) * std::size_t(image.height()) * 4);
    for (int y = 0; y < image.height(); ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        const QRgb pixel = line[x];
        // Channels are pushed alpha first. A pixel with alpha 0x80 and pure red becomes the bytes
        // 0x80, 0xFF, 0x00, 0x00.
        pixmap.argb.push_back(std::uint8_t(qAlpha(pixel)));
        pixmap.argb.push_back(std::uint8_t(qRed(pixel)));
        pixmap.argb.push_back(std::uint8_t(qGreen(pixel)));
        pixmap.argb.push_back(std::uint8_t(qBlue(pixel)));
      }
    }
    ready.push_back(std::move(pixmap));
  }
  return ready;
}

// Properties that never change are flagged const. IconPixmap, ToolTip and the two accessible
// descriptions are not, because SetIcon and SetToolTip change what they read. Scroll and
// ProvideXdgActivationToken get an empty reply.
const sd_bus_vtable StatusNotifierItem::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", &StatusNotifierItem::Property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", &StatusNotifierItem::Property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", &StatusNotifierItem::Property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", &StatusNotifierItem::Property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", &StatusNotifierItem::Property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "s", &StatusNotifierItem::Property, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", &StatusNotifierItem::Property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ItemIsMenu", "b", &StatusNotifierItem::Property, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", &StatusNotifierItem::Property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", &StatusNotifierItem::Property, 0, 0),
    SD_BUS_PROPERTY("OverlayIconName", "s", &StatusNotifierItem::Property, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", &StatusNotifierItem::Property, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconName", "s", &StatusNotifierItem::Property, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", &StatusNotifierItem::Property, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionMovieName", "s", &StatusNotifierItem::Property, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", &StatusNotifierItem::Property, 0, 0),
    SD_BUS_PROPERTY("IconAccessibleDesc", "s", &StatusNotifierItem::Property, 0, 0),
    SD_BUS_PROPERTY("AttentionAccessibleDesc", "s", &StatusNotifierItem::Property, 0, 0),
    SD_BUS_METHOD("ContextMenu", "ii", "", &StatusNotifierItem::ContextMenu, 0),
    SD_BUS_METHOD("Activate", "ii", "", &StatusNotifierItem::Activate, 0),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", &StatusNotifierItem::SecondaryActivate, 0),
    SD_BUS_METHOD("Scroll", "is", "", &StatusNotifierItem::Ignored, 0),
    SD_BUS_METHOD("ProvideXdgActivationToken", "s", "", &StatusNotifierItem::Ignored, 0),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewMenu", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END};

StatusNotifierItem::StatusNotifierItem(std::string id, StatusNotifierItemHooks hooks)
    : m_id(std::move(id)), m_hooks(std::move(hooks)), m_menu(m_hooks.menu) {
  // Honours DBUS_SESSION_BUS_ADDRESS; connecting and the greeting go on in
  // the loop, nothing here waits for the bus.
  sd_bus* bus = nullptr;
  // When no session bus opens, m_bus and m_source stay null, so Connected is false and Show
  // refuses.
  if (sd_bus_open_user(&bus) < 0) return;
  m_bus = bus;
  // Watching first: a watcher that comes between the look and the watch is
  // not missed.
  int r = sd_bus_add_match_async(m_bus, &m_watchSlot, kWatcherMatch,
                                 &StatusNotifierItem::OnWatcherChanged, nullptr, this);
  if (r >= 0)
    r = sd_bus_call_method_async(m_bus, &m_ownerCall, "org.freedesktop.DBus",
                                 "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                                 &StatusNotifierItem::OnWatcherOwner, this, "s", kWatcher);
  // Either asynchronous setup failed, so the match slot and connection are released and no source
  // is made.
  if (r < 0) {
    m_watchSlot = sd_bus_slot_unref(m_watchSlot);
    m_bus = sd_bus_close_unref(m_bus);
    return;
  }
  // The source comes last and only once both requests are queued, so its lost callback never sees
  // a half-built item.
  m_source = std::make_unique<SdBusQtSource>(m_bus, [this](int error) { OnLost(error); });
}

// Slots are dropped before the source and connection, so no callback can reach this object while
// it is destroyed.
StatusNotifierItem::~StatusNotifierItem() {
  m_registerCall = sd_bus_slot_unref(m_registerCall);
  m_ownerCall = sd_bus_slot_unref(m_ownerCall);
  m_watchSlot = sd_bus_slot_unref(m_watchSlot);
  m_itemSlot = sd_bus_slot_unref(m_itemSlot);
  m_menu.Unexport();
  m_source.reset();
  // Closed without waiting for what is still queued: the program may be on
  // its way out, and the host sees the item go with the connection.
  sd_bus_close_unref(m_bus);
}

bool StatusNotifierItem::Connected() const { return m_source && !m_source->Lost(); }

bool StatusNotifierItem::Show() {
  if (!Connected()) return false;
  if (Shown()) return true;
  // m_itemSlot is set here, which is what Shown tests. A later failure must clear it again through
  // Hide.
  int r = sd_bus_add_object_vtable(m_bus, &m_itemSlot, kPath, kInterface, kVtable, this);
  if (r >= 0) r = m_menu.Export(m_bus);
  if (r < 0) {
    Hide();
    return false;
  }
  // May send nothing yet, because OnWatcherOwner or OnWatcherChanged registers once a watcher is
  // known.
  Register();
  return true;
}

// Dropping m_registerCall cancels the callback of a pending registration, so OnRegistered does not
// run for a hidden item.
void StatusNotifierItem::Hide() {
  m_registerCall = sd_bus_slot_unref(m_registerCall);
  m_itemSlot = sd_bus_slot_unref(m_itemSlot);
  m_menu.Unexport();
}

void StatusNotifierItem::SetIcon(std::shared_ptr<const ItemIcon> icon) {
  // Pointers are compared, not pixels. Handing the same shared picture again is silent, while a
  // new pointer with equal pixels still emits NewIcon.
  if (icon == m_icon) return;
  m_icon = std::move(icon);
  Emit("NewIcon");
}

void StatusNotifierItem::SetToolTip(const std::string& tip) {
  if (tip == m_tip) return;
  m_tip = tip;
  Emit("NewToolTip");
}

bool StatusNotifierItem::UpdateMenu(const DbusMenuItems& items) {
  if (!m_menu.Update(items)) return false;
  // The change signal may not all have left; the rest goes when the socket
  // takes it, as after the item's own signals.
  if (Connected()) m_source->Rearm();
  return true;
}

// The signal carries no arguments, and the host reads the changed property afterwards. Rearm lets
// the write notifier finish a partial send.
void StatusNotifierItem::Emit(const char* signal) {
  if (!Shown() || !Connected()) return;
  // A failed send shows as a lost connection at the next dispatch.
  (void)sd_bus_emit_signal(m_bus, kPath, kInterface, signal, nullptr);
  m_source->Rearm();
}

// Only when the watcher's name has an owner is the connection running, and
// its unique name known without a wait.
void StatusNotifierItem::Register() {
  // All three conditions are rechecked here, because Show, the owner reply and each watcher change
  // all call this.
  if (!Shown() || !m_watcherPresent || !Connected()) return;
  const char* unique = nullptr;
  if (sd_bus_get_unique_name(m_bus, &unique) < 0) return;
  // Dropping the previous slot cancels its pending reply, so only the latest registration's
  // callback runs.
  m_registerCall = sd_bus_slot_unref(m_registerCall);
  (void)sd_bus_call_method_async(m_bus, &m_registerCall, kWatcher, kWatcherPath, kWatcher,
                                 "RegisterStatusNotifierItem",
                                 &StatusNotifierItem::OnRegistered, this, "s", unique);
  m_source->Rearm();
}

// With the watcher flag cleared, Register stays inert until a new connection would set it again.
void StatusNotifierItem::OnLost(int error) {
  m_watcherPresent = false;
  if (m_hooks.lost) m_hooks.lost(error);
}

// Reply to the startup GetNameOwner. Its slot is released first, since the call is finished either
// way.
int StatusNotifierItem::OnWatcherOwner(sd_bus_message* m, void* self, sd_bus_error* /*error*/) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  item->m_ownerCall = sd_bus_slot_unref(item->m_ownerCall);
  // An error reply: no watcher yet.
  item->m_watcherPresent = !sd_bus_message_is_method_error(m, nullptr);
  item->Register();
  return 0;
}

int StatusNotifierItem::OnWatcherChanged(sd_bus_message* m, void* self, sd_bus_error* /*error*/) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  const char* name = nullptr;
  const char* oldOwner = nullptr;
  const char* newOwner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
  // The arguments are name, old owner and new owner. An empty new owner means the watcher left.
  item->m_watcherPresent = newOwner[0] != '\0';
  if (!item->m_watcherPresent) return 0;
  item->Register();
  // Called for every new owner, including a first watcher that appears after startup, and only
  // after Register has had its turn.
  if (item->m_hooks.watcherReturned) item->m_hooks.watcherReturned();
  return 0;
}

int StatusNotifierItem::OnRegistered(sd_bus_message* /*m*/, void* self, sd_bus_error* /*error*/) {
  // A refusal leaves the item unshown until the next watcher; there is no
  // one else to tell.
  auto* item = static_cast<StatusNotifierItem*>(self);
  item->m_registerCall = sd_bus_slot_unref(item->m_registerCall);
  return 0;
}

// Serves every property in the vtable from stored state. A negative result from an append becomes
// the reply to the host's read.
int StatusNotifierItem::Property(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                                 const char* property, sd_bus_message* reply, void* self,
                                 sd_bus_error* /*error*/) {
  const auto* item = static_cast<const StatusNotifierItem*>(self);
  const auto is = [property](const char* name) { return std::strcmp(property, name) == 0; };
  if (is("IconPixmap")) return AppendPixmaps(reply, item->m_icon.get());
  if (is("OverlayIconPixmap") || is("AttentionIconPixmap")) return AppendPixmaps(reply, nullptr);
  // The struct holds an icon name, pixmaps, a title and a description. The tooltip text goes in as
  // the title, with the other parts empty.
  if (is("ToolTip")) {
    int r = sd_bus_message_open_container(reply, SD_BUS_TYPE_STRUCT, "sa(iiay)ss");
    if (r >= 0) r = sd_bus_message_append(reply, "s", "");
    if (r >= 0) r = AppendPixmaps(reply, nullptr);
    if (r >= 0) r = sd_bus_message_append(reply, "ss", item->m_tip.c_str(), "");
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
  }
  // For screen readers, and read by GNOME's AppIndicator extension at every
  // change of the icon: the state in words, which the tooltip already is.
  if (is("IconAccessibleDesc") || is("AttentionAccessibleDesc"))
    return sd_bus_message_append(reply, "s", item->m_tip.c_str());
  if (is("Category")) return sd_bus_message_append(reply, "s", "ApplicationStatus");
  if (is("Id") || is("Title")) return sd_bus_message_append(reply, "s", item->m_id.c_str());
  if (is("Status")) return sd_bus_message_append(reply, "s", "Active");
  if (is("WindowId")) return sd_bus_message_append(reply, "i", 0);
  if (is("Menu")) return sd_bus_message_append(reply, "o", DbusMenu::kPath);
  // False, so a host reports a left click as Activate instead of only opening the menu.
  if (is("ItemIsMenu")) return sd_bus_message_append(reply, "b", 0);
  // IconThemePath and the names of pictures: none, the pixmaps say it all.
  return sd_bus_message_append(reply, "s", "");
}

int StatusNotifierItem::Pointed(sd_bus_message* m, QSystemTrayIcon::ActivationReason reason) {
  std::int32_t x = 0;
  std::int32_t y = 0;
  // The coordinates are read only to check the call's arguments. A malformed call returns the
  // negative result, and the hook does not run.
  const int r = sd_bus_message_read(m, "ii", &x, &y);
  if (r < 0) return r;
  // The hook runs before the method reply is sent.
  if (m_hooks.activated) m_hooks.activated(reason);
  return sd_bus_reply_method_return(m, nullptr);
}

int StatusNotifierItem::Activate(sd_bus_message* m, void* self, sd_bus_error* /*error*/) {
  return static_cast<StatusNotifierItem*>(self)->Pointed(m, QSystemTrayIcon::Trigger);
}

int StatusNotifierItem::SecondaryActivate(sd_bus_message* m, void* self, sd_bus_error* /*error*/) {
  return static_cast<StatusNotifierItem*>(self)->Pointed(m, QSystemTrayIcon::MiddleClick);
}

int StatusNotifierItem::ContextMenu(sd_bus_message* m, void* self, sd_bus_error* /*error*/) {
  return static_cast<StatusNotifierItem*>(self)->Pointed(m, QSystemTrayIcon::Context);
}

// Accepts the call and does nothing, answering with an empty reply.
int StatusNotifierItem::Ignored(sd_bus_message* m, void* /*self*/, sd_bus_error* /*error*/) {
  return sd_bus_reply_method_return(m, nullptr);
}

}  // namespace veltora
