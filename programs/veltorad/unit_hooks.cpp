/*
 * Asks systemd's manager on the system bus to start or stop units, remembering the last request
 * for each unit so that repeats are skipped. Connect opens the bus on first use, attaches it to
 * the caller's sd-event loop and reopens it once it has closed. Each request is sent
 * asynchronously with a heap Call carrying the unit and direction to OnReply, which logs the
 * outcome and frees it.
 */
#include "programs/veltorad/unit_hooks.h"

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstring>
#include <utility>

namespace veltora {

UnitHooks::UnitHooks(sd_event* event, Log log) : m_event(event), m_log(std::move(log)) {}

UnitHooks::~UnitHooks() {
  if (m_bus != nullptr) sd_bus_flush_close_unref(m_bus);
}

bool UnitHooks::Connect() {
  if (m_bus != nullptr && sd_bus_is_open(m_bus) > 0) return true;
  if (m_bus != nullptr) m_bus = sd_bus_flush_close_unref(m_bus);
  int rc = sd_bus_open_system(&m_bus);
  if (rc >= 0) rc = sd_bus_attach_event(m_bus, m_event, SD_EVENT_PRIORITY_NORMAL);
  if (rc < 0) {
    m_log(true, std::string("cannot reach systemd for the hook targets: ") + std::strerror(-rc));
    if (m_bus != nullptr) m_bus = sd_bus_flush_close_unref(m_bus);
    return false;
  }
  return true;
}

void UnitHooks::Set(const std::string& unit, bool active) {
  // The wish is stored before connecting, so a later call with the same value returns early even
  // when this one never reached systemd.
  if (auto it = m_asked.find(unit); it != m_asked.end() && it->second == active) return;
  m_asked[unit] = active;
  if (!Connect()) return;
  auto* call = new Call{this, unit, active};
  const int rc = sd_bus_call_method_async(m_bus, nullptr, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                          "org.freedesktop.systemd1.Manager", active ? "StartUnit" : "StopUnit",
                                          &UnitHooks::OnReply, call, "ss", unit.c_str(), "replace");
  if (rc < 0) {
    // No reply comes for a send that failed, so call is freed here instead of in OnReply.
    delete call;
    m_log(true, std::string("cannot ") + (active ? "start " : "stop ") + unit + ": " + std::strerror(-rc));
    return;
  }
  // The slot is floating: it lives until the reply, and OnReply frees call.
}

int UnitHooks::OnReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* call = static_cast<Call*>(userdata);
  const std::string verb = call->start ? "started " : "stopped ";
  if (const sd_bus_error* error = sd_bus_message_get_error(reply); error != nullptr) {
    // The error's message is preferred; its name stands in when the message is null.
    call->self->m_log(true, std::string("cannot ") + (call->start ? "start " : "stop ") + call->unit + ": " +
                                (error->message != nullptr ? error->message : error->name));
  } else {
    call->self->m_log(false, verb + call->unit);
  }
  delete call;
  return 0;
}

}  // namespace veltora
