// The nut:// channel: watches a UPS on a Network UPS Tools server and hands
// the dialog what a serial UPS would send. Its worker asks upsd for
// ups.status about once a second over one kept-open connection and queues a
// mains or battery telegram for each answer. While the server cannot be
// reached or has no fresh data, nothing is queued, so the link watchdog shows
// the lost link; the worker connects again by itself.
//
// With a user in the address it logs in as a secondary (USERNAME, PASSWORD,
// LOGIN) after every connect, so that the primary waits for this machine,
// and logs out at Close. States that cannot wait (OB LB, FSD, and on battery
// unheard for longer than the address's deadtime) raise its PowerAlarm.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "serial/nut_status.h"
#include "serial/nut_transport.h"
#include "serial/serial_channel.h"

namespace veltora {

class NutChannel : public ISerialChannel {
 public:
  // One line for the log, without the program's name; called from the worker.
  using Log = std::function<void(const std::string&)>;

  struct Timing {
    std::chrono::milliseconds poll{1000};     // from one request to the next
    std::chrono::milliseconds connect{5000};  // name lookup and connect
    std::chrono::milliseconds answer{3000};   // from a request to its answer
    std::chrono::milliseconds retry{2000};    // before connecting again
  };

  // The password of a user, or why there is none (one line for the log).
  struct Password {
    std::optional<std::string> password;
    std::string problem;
  };
  using PasswordSource = std::function<Password(const std::string& user)>;

  NutChannel(ISerialNotifySink& sink, INutTransport& transport, Log log = {});
  NutChannel(ISerialNotifySink& sink, INutTransport& transport, Log log, Timing timing);
  ~NutChannel() override;
  NutChannel(const NutChannel&) = delete;
  NutChannel& operator=(const NutChannel&) = delete;

  // port: "nut://host[:port]/upsname". Returns at once; the worker connects.
  // kErrorFileNotFound for a name that is no such address.
  ErrorCode Open(const Text& port, std::uint32_t messageId, std::intptr_t lParam,
                 std::uint32_t inQueue, std::uint32_t outQueue) override;
  // A network UPS has no line format; accepted while open.
  ErrorCode SetLineFormat(std::uint32_t baud, std::uint8_t dataBits, std::uint8_t parity,
                          std::uint8_t stopBits) override;
  ErrorCode SetFlowControl(std::uint32_t handshake) override;
  ErrorCode Read(std::uint8_t* buffer, std::uint32_t len, std::uint32_t& read,
                 std::uint32_t timeoutMs) override;
  ErrorCode Purge() override;
  ErrorCode Close() override;
  bool IsOpen() const override { return m_open; }
  PowerAlarm Alarm() const override;

  // Where the password of the address's user comes from; read at each login.
  void SetPasswordSource(PasswordSource source) { m_passwordSource = std::move(source); }

 private:
  void WorkerMain();
  // One request and its answer; false when the connection must be dropped.
  bool PollOnce();
  NetResult ReadLine(std::string& line, std::chrono::steady_clock::time_point deadline);
  // Drops what arrived unasked since the latest answer; Ok unless the
  // connection is gone.
  NetResult DropUnasked();
  // USERNAME, PASSWORD, LOGIN on a fresh connection; false when the
  // connection must be dropped. A refusal keeps watching without login.
  bool LogIn();
  // One command and its one-line answer.
  NetResult Exchange(const std::string& command, std::string& answer,
                     std::chrono::milliseconds timeout);
  void LogOut();
  // Raises or clears the alarm; the dialog hears of each alarm at once.
  void SetAlarm(PowerAlarm alarm);
  // On battery and unheard for longer than the deadtime: critical.
  void CheckUnheard();
  // Logs a line about the login once, not at every connect.
  void ReportLogin(const std::string& line);
  void Deliver(bool battery);
  // Waits, unless Close comes first; false when it did.
  bool Pause(std::chrono::steady_clock::time_point until);
  // Logs a problem or a recovery once, not at every poll.
  void Report(const std::string& problem);
  std::string Where() const;

  ISerialNotifySink& m_sink;
  INutTransport& m_transport;
  Log m_log;
  Timing m_timing;

  // The UI thread's.
  bool m_open = false;
  std::thread m_worker;

  // Set by Open before the worker starts; read by the worker.
  NutAddress m_address;
  std::string m_request;
  std::intptr_t m_lParam = 0;

  PasswordSource m_passwordSource;

  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;               // guarded by m_mutex
  std::deque<std::uint8_t> m_queue;  // guarded by m_mutex
  PowerAlarm m_alarm = PowerAlarm::kNone;  // guarded by m_mutex

  // The worker's.
  std::string m_pending;  // bytes received after the latest line
  std::string m_reported;
  std::string m_loginReported;
  bool m_loggedIn = false;  // read by Close once the worker has ended
  bool m_onBattery = false;  // the latest status heard
  bool m_unheardReported = false;
  std::chrono::steady_clock::time_point m_lastHeard;
};

}  // namespace veltora
