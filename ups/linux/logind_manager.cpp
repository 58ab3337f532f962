#include "ups/linux/logind_manager.h"

#include <poll.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <chrono>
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

// A connection that ended while idle (the bus went away) is only noticed
// when its socket is read. Looking without waiting lets a telegram find out
// before it sends, and costs one poll while all is well.
bool StillOpen(sd_bus* bus) {
  pollfd socket{sd_bus_get_fd(bus), POLLIN, 0};
  if (socket.fd >= 0 && ::poll(&socket, 1, 0) > 0) {
    while (sd_bus_process(bus, nullptr) > 0) {
    }
  }
  return sd_bus_is_open(bus) > 0;
}

// Opening a connection only starts its handshake (authentication, then
// Hello). Finishing it here, within the call bound, spares the first request
// a round trip; a bus that never answers is given up on like a call.
int FinishHandshake(sd_bus* bus) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::microseconds(LogindManager::kCallTimeoutUsec);
  for (;;) {
    int rc = sd_bus_is_ready(bus);
    if (rc != 0) return rc;
    rc = sd_bus_process(bus, nullptr);
    if (rc < 0) return rc;
    if (rc > 0) continue;
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left <= 0) return -ETIMEDOUT;
    rc = sd_bus_wait(bus, static_cast<std::uint64_t>(left));
    if (rc < 0 && rc != -EINTR) return rc;
  }
}

// A method call whose answer is collected later, so that several calls can
// be on the wire at once. sd-bus turns an answer that does not come in time,
// or a connection that ends first, into a NoReply error, so every call sent
// is answered.
class PendingCall {
 public:
  PendingCall() = default;
  // Dropping the slot forgets a call still unanswered.
  ~PendingCall() { sd_bus_slot_unref(m_slot); }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  // Sends `method` with the arguments `append` adds; false when it was not
  // sent, the reason then in Error().
  template <typename Append>
  bool Send(sd_bus* bus, const char* method, Append append) {
    sd_bus_message* call = nullptr;
    int rc = sd_bus_message_new_method_call(bus, &call, kService, kPath, kManager, method);
    if (rc >= 0) rc = append(call);
    if (rc >= 0) {
      rc = sd_bus_call_async(bus, &m_slot, call, &PendingCall::OnReply, this,
                             LogindManager::kCallTimeoutUsec);
    }
    sd_bus_message_unref(call);
    if (rc < 0) Fail(rc);
    return rc >= 0;
  }
  bool Answered() const { return m_answered; }
  void Fail(int rc) {
    const sd_bus_error none = SD_BUS_ERROR_NULL;
    m_answered = true;
    m_error = Describe(none, rc);
  }
  const std::optional<std::string>& Error() const { return m_error; }

 private:
  static int OnReply(sd_bus_message* reply, void* userdata, sd_bus_error* /*unused*/) {
    auto* self = static_cast<PendingCall*>(userdata);
    self->m_answered = true;
    if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
      self->m_error = Describe(*error, -sd_bus_message_get_errno(reply));
    }
    return 0;
  }

  sd_bus_slot* m_slot = nullptr;
  bool m_answered = false;
  std::optional<std::string> m_error;
};

// Runs the connection until both calls are answered.
void AwaitBoth(sd_bus* bus, PendingCall& first, PendingCall& second) {
  while (!first.Answered() || !second.Answered()) {
    int rc = sd_bus_process(bus, nullptr);
    if (rc == 0) rc = sd_bus_wait(bus, UINT64_MAX);
    if (rc < 0 && rc != -EINTR) {
      // The connection failed beyond what sd-bus answers for.
      if (!first.Answered()) first.Fail(rc);
      if (!second.Answered()) second.Fail(rc);
    }
  }
}

}  // namespace

LogindManager::LogindManager() { Connect(); }

LogindManager::~LogindManager() { DropConnection(); }

// Every call waits for its answer, so nothing is left to flush; flushing a
// connection whose handshake hangs would wait out sd-bus's own 90 s.
void LogindManager::DropConnection() {
  if (m_bus != nullptr) m_bus = sd_bus_close_unref(m_bus);
}

std::optional<std::string> LogindManager::Connect() {
  if (m_bus != nullptr) {
    if (StillOpen(m_bus)) return std::nullopt;
    DropConnection();
  }
  int rc = sd_bus_open_system(&m_bus);
  if (rc >= 0) rc = FinishHandshake(m_bus);
  if (rc < 0) {
    DropConnection();
    return std::string("cannot connect to the system bus: ") + std::strerror(-rc);
  }
  return std::nullopt;
}

void LogindManager::ReconnectIfLost() {
  if (m_bus != nullptr && sd_bus_is_open(m_bus) <= 0) {
    DropConnection();
    Connect();
  }
}

// One method call with a bound; the reply is read by `read` when given.
template <typename Append, typename Read>
static std::optional<std::string> Call(sd_bus* bus, const char* interface, const char* method,
                                       Append append, Read read) {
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
  } else if (read(reply) < 0) {
    result = std::string("org.freedesktop.DBus.Error.InvalidSignature: unexpected reply \"") +
             (sd_bus_message_get_signature(reply, 1) ? sd_bus_message_get_signature(reply, 1) : "") +
             "\"";
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  return result;
}

std::optional<std::string> LogindManager::ScheduleShutdown(const std::string& type,
                                                           std::uint64_t usec) {
  if (auto error = Connect()) return error;
  auto result = Call(
      m_bus, kManager, "ScheduleShutdown",
      [&](sd_bus_message* m) { return sd_bus_message_append(m, "st", type.c_str(), usec); },
      [](sd_bus_message*) { return 0; });
  ReconnectIfLost();
  return result;
}

LogindManager::ScheduleReplies LogindManager::ScheduleShutdownWithWallMessage(
    const std::string& text, const std::string& type, std::uint64_t usec) {
  if (auto error = Connect()) return {error, error};
  PendingCall wall;
  PendingCall schedule;
  const bool wallSent = wall.Send(m_bus, "SetWallMessage", [&](sd_bus_message* m) {
    return sd_bus_message_append(m, "sb", text.c_str(), 1);
  });
  const bool scheduleSent = schedule.Send(m_bus, "ScheduleShutdown", [&](sd_bus_message* m) {
    return sd_bus_message_append(m, "st", type.c_str(), usec);
  });
  if (wallSent || scheduleSent) AwaitBoth(m_bus, wall, schedule);
  ScheduleReplies replies{wall.Error(), schedule.Error()};
  ReconnectIfLost();
  return replies;
}

std::optional<std::string> LogindManager::CancelScheduledShutdown(bool& cancelled) {
  cancelled = false;
  if (auto error = Connect()) return error;
  auto result = Call(
      m_bus, kManager, "CancelScheduledShutdown", [](sd_bus_message*) { return 0; },
      [&](sd_bus_message* reply) {
        int value = 0;
        const int r = sd_bus_message_read(reply, "b", &value);
        cancelled = value != 0;
        return r;
      });
  ReconnectIfLost();
  return result;
}

std::optional<std::string> LogindManager::GetScheduledShutdown(ScheduledShutdown& scheduled) {
  scheduled = {};
  if (auto error = Connect()) return error;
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
      });
  ReconnectIfLost();
  return result;
}

}  // namespace veltora
