/*
 * Carries --settings from a new start to the running copy over the user's session bus.
 * AskRunningCopyForSettings sends a ShowSettings call through sd-bus. SettingsRequestService
 * answers that call in the running copy through Qt's bus connection. The service replies first and
 * queues the callback, so the caller's blocking call returns before any window opens.
 */
#include "programs/veltora/settings_request.h"

#include <systemd/sd-bus.h>

#include <QDBusConnection>
#include <QDBusMessage>

#include <cstring>
#include <utility>

namespace veltora {

namespace {

constexpr char kMethod[] = "ShowSettings";
// Five seconds, given in microseconds as sd_bus_call expects.
constexpr std::uint64_t kCallTimeoutUsec = 5 * 1000 * 1000;

}  // namespace

SettingsRequest AskRunningCopyForSettings(std::string& error) {
  sd_bus* bus = nullptr;
  // Without a user bus no copy can be reached, so this counts as none running.
  if (sd_bus_open_user(&bus) < 0) return SettingsRequest::kNoCopy;
  sd_bus_message* call = nullptr;
  sd_bus_error reply = SD_BUS_ERROR_NULL;
  int r = sd_bus_message_new_method_call(bus, &call, kSettingsRequestName, kSettingsRequestPath,
                                         kSettingsRequestInterface, kMethod);
  // Only a copy that runs counts; nothing is to be started for the call.
  if (r >= 0) r = sd_bus_message_set_auto_start(call, 0);
  if (r >= 0) r = sd_bus_call(bus, call, kCallTimeoutUsec, &reply, nullptr);
  SettingsRequest result = SettingsRequest::kOpened;
  if (r < 0) {
    // Only "unknown service", "name has no owner" or an error without a name counts as no copy;
    // any other named error means a copy answered and refused.
    const bool nobody = reply.name == nullptr ||
                        std::strcmp(reply.name, SD_BUS_ERROR_SERVICE_UNKNOWN) == 0 ||
                        std::strcmp(reply.name, SD_BUS_ERROR_NAME_HAS_NO_OWNER) == 0;
    result = nobody ? SettingsRequest::kNoCopy : SettingsRequest::kFailed;
    if (reply.name != nullptr)
      error = std::string(reply.name) + ": " + (reply.message != nullptr ? reply.message : "");
    else
      error = std::strerror(-r);
  }
  sd_bus_error_free(&reply);
  sd_bus_message_unref(call);
  sd_bus_flush_close_unref(bus);
  return result;
}

SettingsRequestService::SettingsRequestService(std::function<void()> showSettings)
    : m_showSettings(std::move(showSettings)) {}

SettingsRequestService::~SettingsRequestService() {
  if (!m_registered) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  bus.unregisterService(QString::fromLatin1(kSettingsRequestName));
  bus.unregisterObject(QString::fromLatin1(kSettingsRequestPath));
}

bool SettingsRequestService::Register() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  if (!bus.registerVirtualObject(QString::fromLatin1(kSettingsRequestPath), this)) return false;
  m_registered = true;
  // m_registered is set once the object is in place, so the destructor also undoes a registration
  // whose name request failed.
  return bus.registerService(QString::fromLatin1(kSettingsRequestName));
}

bool SettingsRequestService::handleMessage(const QDBusMessage& message,
                                           const QDBusConnection& connection) {
  if (message.type() != QDBusMessage::MethodCallMessage ||
      message.interface() != QLatin1String(kSettingsRequestInterface) ||
      message.member() != QLatin1String(kMethod)) {
    // Returning false leaves any other message to this path unhandled.
    return false;
  }
  connection.send(message.createReply());
  // Queued, as a tray command is: the window opens from the program's loop,
  // not inside the bus's delivery.
  QMetaObject::invokeMethod(
      this, [this] {
        if (m_showSettings) m_showSettings();
      },
      Qt::QueuedConnection);
  return true;
}

QString SettingsRequestService::introspect(const QString& /*path*/) const {
  // Lists the one method, so bus tools can see ShowSettings and call it.
  return QStringLiteral("<interface name=\"%1\"><method name=\"%2\"/></interface>")
      .arg(QLatin1String(kSettingsRequestInterface), QLatin1String(kMethod));
}

}  // namespace veltora
