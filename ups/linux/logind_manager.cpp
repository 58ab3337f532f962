#include "ups/linux/logind_manager.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>

namespace veltora {

namespace {

constexpr char kService[] = "org.freedesktop.login1";
constexpr char kPath[] = "/org/freedesktop/login1";
constexpr char kManager[] = "org.freedesktop.login1.Manager";

// sd-bus names a failure that never reached the peer with an errno only.
std::string Describe(const sd_bus_error& error, int rc) {
  if (error.name != nullptr) {
    return std::string(error.name) + ": " + (error.message != nullptr ? error.message : "");
  }
  return std::string("System.Error: ") + std::strerror(-rc);
}

bool ConnectionLost(int rc) {
  return rc == -ENOTCONN || rc == -ECONNRESET || rc == -EPIPE || rc == -ESHUTDOWN;
}

}  // namespace

LogindManager::~LogindManager() { DropConnection(); }

void LogindManager::DropConnection() {
  if (m_bus != nullptr) m_bus = sd_bus_flush_close_unref(m_bus);
}

std::optional<std::string> LogindManager::Connect() {
  if (m_bus != nullptr) {
    if (sd_bus_is_open(m_bus) > 0) return std::nullopt;
    DropConnection();
  }
  const int rc = sd_bus_open_system(&m_bus);
  if (rc < 0) {
    m_bus = nullptr;
    return std::string("cannot connect to the system bus: ") + std::strerror(-rc);
  }
  return std::nullopt;
}

// One method call with a bound; the reply is read by `read` when given.
template <typename Append, typename Read>
static std::optional<std::string> Call(sd_bus* bus, const char* interface, const char* method,
                                       Append append, Read read, int& rcOut) {
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int rc = sd_bus_message_new_method_call(bus, &call, kService, kPath, interface, method);
  if (rc >= 0) rc = append(call);
  // No interactive authorisation: a refusal must come back at once.
  if (rc >= 0) rc = sd_bus_call(bus, call, LogindManager::kCallTimeoutUsec, &error, &reply);
  std::optional<std::string> result;
  if (rc < 0) {
    result = Describe(error, rc);
  } else if (int readRc = read(reply); readRc < 0) {
    rc = readRc;
    result = std::string("org.freedesktop.DBus.Error.InvalidSignature: unexpected reply \"") +
             (sd_bus_message_get_signature(reply, 1) ? sd_bus_message_get_signature(reply, 1) : "") +
             "\"";
  }
  rcOut = rc;
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  return result;
}

std::optional<std::string> LogindManager::SetWallMessage(const std::string& text, bool enable) {
  if (auto error = Connect()) return error;
  int rc = 0;
  auto result = Call(
      m_bus, kManager, "SetWallMessage",
      [&](sd_bus_message* m) { return sd_bus_message_append(m, "sb", text.c_str(), int(enable)); },
      [](sd_bus_message*) { return 0; }, rc);
  if (ConnectionLost(rc)) DropConnection();
  return result;
}

std::optional<std::string> LogindManager::ScheduleShutdown(const std::string& type,
                                                           std::uint64_t usec) {
  if (auto error = Connect()) return error;
  int rc = 0;
  auto result = Call(
      m_bus, kManager, "ScheduleShutdown",
      [&](sd_bus_message* m) { return sd_bus_message_append(m, "st", type.c_str(), usec); },
      [](sd_bus_message*) { return 0; }, rc);
  if (ConnectionLost(rc)) DropConnection();
  return result;
}

std::optional<std::string> LogindManager::CancelScheduledShutdown(bool& cancelled) {
  cancelled = false;
  if (auto error = Connect()) return error;
  int rc = 0;
  auto result = Call(
      m_bus, kManager, "CancelScheduledShutdown", [](sd_bus_message*) { return 0; },
      [&](sd_bus_message* reply) {
        int value = 0;
        const int r = sd_bus_message_read(reply, "b", &value);
        cancelled = value != 0;
        return r;
      },
      rc);
  if (ConnectionLost(rc)) DropConnection();
  return result;
}

std::optional<std::string> LogindManager::GetScheduledShutdown(ScheduledShutdown& scheduled) {
  scheduled = {};
  if (auto error = Connect()) return error;
  int rc = 0;
  auto result = Call(
      m_bus, "org.freedesktop.DBus.Properties", "Get",
      [](sd_bus_message* m) { return sd_bus_message_append(m, "ss", kManager, "ScheduledShutdown"); },
      [&](sd_bus_message* reply) {
        const char* type = nullptr;
        std::uint64_t usec = 0;
        int r = sd_bus_message_enter_container(reply, 'v', "(st)");
        if (r >= 0) r = sd_bus_message_read(reply, "(st)", &type, &usec);
        if (r >= 0) {
          scheduled.type = type != nullptr ? type : "";
          scheduled.usec = usec;
        }
        return r;
      },
      rc);
  if (ConnectionLost(rc)) DropConnection();
  return result;
}

}  // namespace veltora
