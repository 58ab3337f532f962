#include "serial/nut_channel.h"

#include "base/utf8.h"
#include "serial/nut_protocol.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace veltora {

namespace {

using Clock = std::chrono::steady_clock;

// A dialog that does not drain must not make the queue grow: a few telegrams
// are plenty, the core purges after each one anyway.
constexpr std::size_t kMaxQueuedBytes = 4 * kTelegramBytes;

// Clamps at zero, so a deadline already passed becomes a zero wait, never a negative one.
std::chrono::milliseconds Left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max(left, std::chrono::milliseconds{0});
}

}  // namespace

NutChannel::NutChannel(ISerialNotifySink& sink, INutTransport& transport, Log log)
    : NutChannel(sink, transport, std::move(log), Timing{}) {}

NutChannel::NutChannel(ISerialNotifySink& sink, INutTransport& transport, Log log, Timing timing)
    : m_sink(sink), m_transport(transport), m_log(std::move(log)), m_timing(timing) {}

NutChannel::~NutChannel() { Close(); }

ErrorCode NutChannel::Open(const Text& port, std::uint32_t /*messageId*/, std::intptr_t lParam,
                           std::uint32_t /*inQueue*/, std::uint32_t /*outQueue*/) {
  // A second Open without a Close is refused; the running worker would otherwise be overwritten.
  if (m_open) return kErrorAlreadyInitialized;
  const std::optional<std::string> url = Utf16ToUtf8(port);
  const std::optional<NutAddress> address = url ? ParseNutUrl(*url) : std::nullopt;
  if (!address) {
    // A port that is not valid UTF-8 is logged as "?". A bad address fails like a missing serial
    // port.
    if (m_log) m_log("not a NUT address of the form nut://host[:port]/upsname: " + url.value_or("?"));
    return kErrorFileNotFound;
  }
  m_address = *address;
  m_request = NutStatusRequest(m_address);
  m_lParam = lParam;
  m_pending.clear();
  m_reported.clear();
  m_loginReported.clear();
  m_loggedIn = false;
  m_onBattery = false;
  m_unheardReported = false;
  // The unheard clock starts at Open, so CheckUnheard measures deadtime from here until the first
  // status arrives.
  m_lastHeard = Clock::now();
  {
    std::lock_guard lock(m_mutex);
    m_stop = false;
    m_queue.clear();
    m_alarm = PowerAlarm::kNone;
  }
  // Clears the Interrupt left by the previous Close, which would otherwise stop the new worker's
  // first transport wait.
  m_transport.Rearm();
  try {
    m_worker = std::thread(&NutChannel::WorkerMain, this);
  } catch (const std::system_error&) {
    // If the thread cannot start, m_open stays false and the channel remains closed.
    return kErrorGenFailure;
  }
  m_open = true;
  return kErrorSuccess;
}

// Line format and handshake have no meaning over the network; they are accepted while open so
// callers need no special case.
ErrorCode NutChannel::SetLineFormat(std::uint32_t, std::uint8_t, std::uint8_t, std::uint8_t) {
  return m_open ? kErrorSuccess : kErrorInvalidHandle;
}

ErrorCode NutChannel::SetFlowControl(std::uint32_t) {
  return m_open ? kErrorSuccess : kErrorInvalidHandle;
}

// Never waits: copies up to len queued bytes, and read stays 0 when the queue is empty.
ErrorCode NutChannel::Read(std::uint8_t* buffer, std::uint32_t len, std::uint32_t& read,
                           std::uint32_t /*timeoutMs*/) {
  read = 0;
  if (!m_open) return kErrorInvalidHandle;
  if (len == 0) return kErrorSuccess;
  if (buffer == nullptr) return kErrorInvalidParameter;
  std::lock_guard lock(m_mutex);
  while (read < len && !m_queue.empty()) {
    buffer[read++] = m_queue.front();
    m_queue.pop_front();
  }
  return kErrorSuccess;
}

// Only the telegram queue is dropped. Partial server lines in m_pending belong to the worker.
ErrorCode NutChannel::Purge() {
  if (!m_open) return kErrorInvalidHandle;
  std::lock_guard lock(m_mutex);
  m_queue.clear();
  return kErrorSuccess;
}

ErrorCode NutChannel::Close() {
  if (!m_open) return kErrorSuccess;
  {
    std::lock_guard lock(m_mutex);
    // Once m_stop is set, Deliver and SetAlarm drop anything the worker still produces.
    m_stop = true;
    m_queue.clear();
  }
  // Wakes a Pause at once. The Interrupt then breaks any transport wait, so the join returns
  // quickly.
  m_wake.notify_all();
  m_transport.Interrupt();
  if (m_worker.joinable()) m_worker.join();
  // Rearm comes after the join so the LOGOUT exchange can wait on the transport again.
  m_transport.Rearm();
  if (m_loggedIn) LogOut();
  m_transport.Disconnect();
  {
    std::lock_guard lock(m_mutex);
    // Reset after the join, so no late SetAlarm from the worker can overwrite it.
    m_alarm = PowerAlarm::kNone;
  }
  m_open = false;
  return kErrorSuccess;
}

PowerAlarm NutChannel::Alarm() const {
  std::lock_guard lock(m_mutex);
  return m_alarm;
}

// Only a real alarm is posted; clearing to kNone posts nothing.
void NutChannel::SetAlarm(PowerAlarm alarm) {
  {
    std::lock_guard lock(m_mutex);
    if (m_stop) return;
    m_alarm = alarm;
  }
  if (alarm != PowerAlarm::kNone) m_sink.PostSerialNotify(kEvPowerAlarm, m_lParam);
}

void NutChannel::CheckUnheard() {
  const auto deadtime = std::chrono::seconds(m_address.deadtime);
  // Only matters on battery. Example with a deadtime of 15: the last battery status arrived 15 s
  // ago and nothing has come since, so kLostOnBattery is raised and posted again on every call.
  // The log line appears once, until a status is heard.
  if (!m_onBattery || Clock::now() - m_lastHeard < deadtime) return;
  if (!m_unheardReported && m_log)
    m_log(Where() + ": on battery and unheard for more than " +
          std::to_string(m_address.deadtime) + " s: the power-off cannot wait");
  m_unheardReported = true;
  SetAlarm(PowerAlarm::kLostOnBattery);
}

void NutChannel::ReportLogin(const std::string& line) {
  // The same login line is logged once, not on every reconnect.
  if (line == m_loginReported) return;
  if (m_log) m_log(Where() + ": " + line);
  m_loginReported = line;
}

NetResult NutChannel::Exchange(const std::string& command, std::string& answer,
                               std::chrono::milliseconds timeout) {
  // One deadline covers both steps: the send may use all of timeout, and the answer gets whatever
  // remains.
  const Clock::time_point deadline = Clock::now() + timeout;
  const NetResult sent = m_transport.Send(command, timeout);
  if (sent != NetResult::Ok) return sent;
  return ReadLine(answer, deadline);
}

// Returns false only when the transport fails. A missing user, a missing password or a refusal
// still returns true, and watching continues without a login. USERNAME, PASSWORD and LOGIN go in
// that order, stopping at the first ERR.
bool NutChannel::LogIn() {
  m_loggedIn = false;
  constexpr const char* kNoWait = "; watching without login: the primary will not wait for this machine";
  if (m_address.user.empty()) {
    ReportLogin(std::string("no user in the address (nut://user@host/ups)") + kNoWait);
    return true;
  }
  const Password password =
      m_passwordSource ? m_passwordSource(m_address.user) : Password{std::nullopt, "no password"};
  if (!password.password) {
    ReportLogin(password.problem + kNoWait);
    return true;
  }
  const std::string commands[] = {NutCommand("USERNAME", m_address.user),
                                  NutCommand("PASSWORD", *password.password),
                                  NutCommand("LOGIN", m_address.ups)};
  for (const std::string& command : commands) {
    std::string answer;
    const NetResult r = Exchange(command, answer, m_timing.answer);
    if (r != NetResult::Ok) {
      // Interrupted means Close is under way, so nothing is reported.
      if (r != NetResult::Interrupted) Report("no answer to the login");
      return false;
    }
    if (const std::optional<std::string> error = ReadNutOk(answer)) {
      // Only the verb is logged, so the password in the PASSWORD command never reaches the log.
      const std::string verb = command.substr(0, command.find(' '));
      ReportLogin("login as " + m_address.user + " refused (" + verb + ": ERR " + *error + ")" +
                  kNoWait);
      return true;
    }
  }
  m_loggedIn = true;
  ReportLogin("logged in as " + m_address.user + ": the primary waits for this machine");
  return true;
}

void NutChannel::LogOut() {
  // Short waits: this runs on the thread that closes the channel. Without
  // an answer the closed connection ends the login all the same.
  std::string answer;
  // A leftover partial line would otherwise be read as the LOGOUT answer.
  m_pending.clear();
  (void)Exchange(NutCommand("LOGOUT"), answer, std::chrono::milliseconds{500});
  m_loggedIn = false;
}

std::string NutChannel::Where() const {
  // A host containing ':' is an IPv6 literal; the brackets keep the port separable, as in
  // "ups@[::1]:" followed by the port.
  const bool v6 = m_address.host.find(':') != std::string::npos;
  return m_address.ups + "@" + (v6 ? "[" + m_address.host + "]" : m_address.host) + ":" +
         std::to_string(m_address.port);
}

void NutChannel::Report(const std::string& problem) {
  // An empty problem means all is well. Because Open clears m_reported, "watching" is logged only
  // after recovering from a reported problem.
  if (problem == m_reported) return;
  if (m_log) m_log(problem.empty() ? "watching " + Where() : Where() + ": " + problem);
  m_reported = problem;
}

bool NutChannel::Pause(Clock::time_point until) {
  std::unique_lock lock(m_mutex);
  // Returns false when m_stop was set before or during the wait, and true when the deadline simply
  // passed.
  return !m_wake.wait_until(lock, until, [this] { return m_stop; });
}

void NutChannel::Deliver(bool battery) {
  const auto telegram = MakeUpsTelegram(battery);
  {
    std::lock_guard lock(m_mutex);
    // A telegram that would push the queue past the limit is dropped whole, so the queue only ever
    // holds complete telegrams.
    if (m_stop || m_queue.size() + telegram.size() > kMaxQueuedBytes) return;
    m_queue.insert(m_queue.end(), telegram.begin(), telegram.end());
  }
  m_sink.PostSerialNotify(kEvRxChar, m_lParam);
}

// Bytes after the returned line stay in m_pending for the next call. Receive waits at most until
// the deadline, and not at all once it has passed.
NetResult NutChannel::ReadLine(std::string& line, Clock::time_point deadline) {
  for (;;) {
    const std::size_t newline = m_pending.find('\n');
    if (newline != std::string::npos) {
      line = m_pending.substr(0, newline);
      m_pending.erase(0, newline + 1);
      return NetResult::Ok;
    }
    // A line longer than the limit with no newline ends the connection; PollOnce then reports it
    // by this same size test.
    if (m_pending.size() > kNutMaxLineLength) return NetResult::Failed;
    char buffer[512];
    std::size_t got = 0;
    const NetResult r = m_transport.Receive(buffer, sizeof buffer, got, Left(deadline));
    if (r != NetResult::Ok) return r;
    m_pending.append(buffer, got);
  }
}

NetResult NutChannel::DropUnasked() {
  m_pending.clear();
  char buffer[512];
  // Bounded: a server that floods is read again at the next request.
  for (int i = 0; i < 64; ++i) {
    std::size_t got = 0;
    const NetResult r = m_transport.Receive(buffer, sizeof buffer, got, std::chrono::milliseconds{0});
    // With a zero wait, TimedOut means nothing more is queued.
    if (r == NetResult::TimedOut) return NetResult::Ok;
    if (r != NetResult::Ok) return r;
  }
  return NetResult::Ok;
}

bool NutChannel::PollOnce() {
  // What the server sent beyond its latest answer belongs to no request:
  // kept, it would be read as the next answer, and every answer after it
  // would be one request old.
  const NetResult dropped = DropUnasked();
  if (dropped != NetResult::Ok) {
    if (dropped == NetResult::Closed) Report("the server closed the connection");
    else if (dropped != NetResult::Interrupted) Report("connection lost: " + m_transport.LastError());
    return false;
  }
  const NetResult sent = m_transport.Send(m_request, m_timing.answer);
  if (sent != NetResult::Ok) {
    if (sent != NetResult::Interrupted) Report("connection lost: " + m_transport.LastError());
    return false;
  }
  std::string line;
  const NetResult r = ReadLine(line, Clock::now() + m_timing.answer);
  switch (r) {
    case NetResult::Ok:
      break;
    case NetResult::Interrupted:
      return false;
    case NetResult::TimedOut:
      // Integer division: an answer timeout of 5000 ms reads as "5 s".
      Report("no answer within " + std::to_string(m_timing.answer.count() / 1000) + " s");
      return false;
    case NetResult::Closed:
      Report("the server closed the connection");
      return false;
    case NetResult::Failed:
      Report(m_pending.size() > kNutMaxLineLength ? "answer line too long"
                                                  : "connection lost: " + m_transport.LastError());
      return false;
  }
  const NutAnswer answer = ReadNutAnswer(line, m_address);
  switch (answer.kind) {
    case NutAnswerKind::Status: {
      const NutPower power = MapNutStatus(answer.text);
      // The connection is kept, but m_lastHeard does not move, so repeated unknown statuses count
      // toward the unheard alarm.
      if (power == NutPower::Unknown) {
        Report("status \"" + answer.text + "\" tells neither mains nor battery");
        return true;
      }
      m_lastHeard = Clock::now();
      // Low battery and forced shutdown count as on battery, since only Mains is not.
      m_onBattery = power != NutPower::Mains;
      m_unheardReported = false;
      // The alarm goes first, so the dialog never starts the delayed
      // power-off for a state that cannot wait.
      SetAlarm(power == NutPower::LowBattery       ? PowerAlarm::kLowBattery
               : power == NutPower::ForcedShutdown ? PowerAlarm::kForcedShutdown
                                                   : PowerAlarm::kNone);
      Deliver(m_onBattery);
      Report(power == NutPower::LowBattery       ? "battery low (" + answer.text + ")"
             : power == NutPower::ForcedShutdown ? "forced shutdown (" + answer.text + ")"
                                                 : "");
      return true;
    }
    case NutAnswerKind::NoData:
    case NutAnswerKind::Refused:
      Report("the server answers ERR " + answer.text);
      return true;
    // A garbled answer drops to the reconnect below, because the stream may be out of step.
    case NutAnswerKind::Garbled:
      break;
  }
  Report("unexpected answer, connecting again");
  return false;
}

void NutChannel::WorkerMain() {
  bool connected = false;
  for (;;) {
    {
      std::lock_guard lock(m_mutex);
      if (m_stop) break;
    }
    // Taken before any connect, so the poll interval covers the whole round. If the round took
    // longer than the interval, Pause returns at once.
    const Clock::time_point started = Clock::now();
    if (!connected) {
      m_pending.clear();
      const NetResult r =
          m_transport.Connect(m_address.host, m_address.port, m_timing.connect);
      // Interrupted comes only from Close; retrying would just delay the join.
      if (r == NetResult::Interrupted) break;
      if (r != NetResult::Ok) {
        CheckUnheard();
        Report(r == NetResult::TimedOut ? "cannot connect within " +
                                              std::to_string(m_timing.connect.count() / 1000) + " s"
                                        : "cannot connect: " + m_transport.LastError());
        if (!Pause(Clock::now() + m_timing.retry)) break;
        continue;
      }
      connected = true;
      if (!LogIn()) {
        m_transport.Disconnect();
        connected = false;
        CheckUnheard();
        if (!Pause(Clock::now() + m_timing.retry)) break;
        continue;
      }
    }
    if (!PollOnce()) {
      {
        // Close comes: the connection stays for its logout.
        std::lock_guard lock(m_mutex);
        // If Close is coming, the connection is left open for its logout.
        if (m_stop) break;
      }
      m_transport.Disconnect();
      connected = false;
      // The login ends with the connection, so the next connect logs in again.
      m_loggedIn = false;
      CheckUnheard();
      if (!Pause(Clock::now() + m_timing.retry)) break;
      continue;
    }
    CheckUnheard();
    if (!Pause(started + m_timing.poll)) break;
  }
  // Close logs out on the connection the worker leaves open.
  if (!m_loggedIn) m_transport.Disconnect();
}

}  // namespace veltora
