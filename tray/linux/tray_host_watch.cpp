/*
 * Reports which kind of tray host the desktop has right now, and raises a callback whenever one
 * may have arrived. PresentTrayHost asks the session bus whether the StatusNotifierWatcher has a
 * registered host. Failing that, it asks the X server whether any client owns the XEmbed tray
 * selection for the DISPLAY's screen. TrayHostWatch feeds three triggers into Tell, which queues
 * the callback: the watcher's bus name appearing, the watcher's host-registered signal, and an X
 * MANAGER client message for that selection. The X atoms are interned once in the constructor and
 * stay 0 without an X connection, so the event filter then ignores everything.
 */
#include "tray/linux/tray_host_watch.h"

#include <xcb/xcb.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusServiceWatcher>
#include <QGuiApplication>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

namespace veltora {

namespace {

constexpr char kWatcherService[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";

bool StatusNotifierHostRegistered() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Checking the name first avoids building an interface and reading a property from a service
  // that is not on the bus.
  if (!bus.isConnected() || bus.interface() == nullptr ||
      !bus.interface()->isServiceRegistered(kWatcherService))
    return false;
  QDBusInterface watcher(kWatcherService, kWatcherPath, kWatcherService, bus);
  return watcher.isValid() && watcher.property("IsStatusNotifierHostRegistered").toBool();
}

// Qt's X connection; none on Wayland or the offscreen platform.
xcb_connection_t* XConnection() {
  auto* x11 = qGuiApp == nullptr
                  ? nullptr
                  : qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 == nullptr ? nullptr : x11->connection();
}

// "_NET_SYSTEM_TRAY_S<screen>", the screen as DISPLAY names it (":1.2").
std::string TraySelectionName() {
  const char* display = std::getenv("DISPLAY");
  std::string screen = "0";
  if (display != nullptr) {
    const std::string name = display;
    const auto colon = name.rfind(':');
    const auto dot = name.rfind('.');
    // Only a dot after the last colon counts, e.g. ":1.2" gives "2" and "_NET_SYSTEM_TRAY_S2",
    // while "a.b:1" or ":0" keep screen "0".
    if (colon != std::string::npos && dot != std::string::npos && dot > colon && dot + 1 < name.size())
      screen = name.substr(dot + 1);
  }
  return "_NET_SYSTEM_TRAY_S" + screen;
}

std::uint32_t InternAtom(xcb_connection_t* connection, const std::string& name) {
  // only_if_exists is 0, so the server creates the atom if needed; a failed reply yields 0, which
  // callers treat as failure.
  const auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()),
                                      name.c_str());
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
  return reply ? reply->atom : 0;
}

bool XEmbedTrayOwned() {
  xcb_connection_t* connection = XConnection();
  if (connection == nullptr) return false;
  const std::uint32_t selection = InternAtom(connection, TraySelectionName());
  if (selection == 0) return false;
  std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection),
                                    nullptr),
      &std::free);
  return reply && reply->owner != XCB_WINDOW_NONE;
}

}  // namespace

std::optional<TrayHostKind> PresentTrayHost() {
  // The StatusNotifier host wins when both kinds are present.
  if (StatusNotifierHostRegistered()) return TrayHostKind::kStatusNotifier;
  if (XEmbedTrayOwned()) return TrayHostKind::kXEmbed;
  return std::nullopt;
}

TrayHostWatch::TrayHostWatch(std::function<void()> appeared, QObject* parent)
    : QObject(parent), m_appeared(std::move(appeared)) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  auto* watcher = new QDBusServiceWatcher(kWatcherService, bus,
                                          QDBusServiceWatcher::WatchForRegistration, this);
  connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &TrayHostWatch::Tell);
  // The empty service name accepts the signal from whichever connection sends it.
  bus.connect(QString(), kWatcherPath, kWatcherService, QStringLiteral("StatusNotifierHostRegistered"),
              this, SLOT(OnHostRegistered()));

  // Qt's connection already listens to the root window's structure events,
  // which carry the MANAGER message a new tray sends.
  if (xcb_connection_t* connection = XConnection()) {
    m_managerAtom = InternAtom(connection, "MANAGER");
    m_selectionAtom = InternAtom(connection, TraySelectionName());
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
}

TrayHostWatch::~TrayHostWatch() {
  if (QCoreApplication::instance() != nullptr)
    QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool TrayHostWatch::nativeEventFilter(const QByteArray& eventType, void* message,
                                      qintptr* /*result*/) {
  // A zero m_managerAtom means there was no X connection at construction, so no event is examined.
  if (eventType != "xcb_generic_event_t" || m_managerAtom == 0) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The mask clears the high bit that marks events delivered through SendEvent, which is how a
  // tray broadcasts MANAGER.
  if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) return false;
  const auto* client = static_cast<const xcb_client_message_event_t*>(message);
  // In a MANAGER message, data32[1] carries the selection atom, so only the tray for this screen
  // counts.
  if (client->type == m_managerAtom && client->format == 32 &&
      client->data.data32[1] == m_selectionAtom)
    Tell();
  return false;  // Qt's own tray tracking sees it too
}

void TrayHostWatch::OnHostRegistered() { Tell(); }

void TrayHostWatch::Tell() {
  // Queued: the owner may build a tray icon, and may drop this watch, in
  // answer.
  QMetaObject::invokeMethod(
      this, [this] {
        // The lambda runs in this object's context, so a watch destroyed before the queued call
        // runs drops it; an empty callback is skipped.
        if (m_appeared) m_appeared();
      },
      Qt::QueuedConnection);
}

}  // namespace veltora
