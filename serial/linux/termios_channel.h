// The serial channel on a Linux tty: termios line settings, an exclusive open,
// and a worker thread that tells the UI thread when bytes are waiting.
#pragma once

#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "serial/linux/line_events.h"
#include "serial/linux/port_names.h"
#include "serial/serial_channel.h"

namespace veltora {

class TermiosChannel : public ISerialChannel {
 public:
  using PortResolver = veltora::PortResolver;

  // How often a hung-up line (adapter unplugged) is tried again.
  static constexpr std::chrono::milliseconds kReopenInterval{2000};

  explicit TermiosChannel(ISerialNotifySink& sink, PortResolver resolver = DefaultPortResolver);
  ~TermiosChannel() override;
  TermiosChannel(const TermiosChannel&) = delete;
  TermiosChannel& operator=(const TermiosChannel&) = delete;

  ErrorCode Open(const Text& port, std::uint32_t messageId, std::intptr_t lParam,
                 std::uint32_t inQueue, std::uint32_t outQueue) override;
  ErrorCode SetLineFormat(std::uint32_t baud, std::uint8_t dataBits, std::uint8_t parity,
                          std::uint8_t stopBits) override;
  ErrorCode SetFlowControl(std::uint32_t handshake) override;
  ErrorCode Read(std::uint8_t* buffer, std::uint32_t len, std::uint32_t& read,
                 std::uint32_t timeoutMs) override;
  ErrorCode Purge() override;
  ErrorCode Close() override;
  bool IsOpen() const override { return m_open; }

  // Where the line on a port that would not open goes (stderr by default).
  void SetOpenFailureLog(std::function<void(const std::string&)> log) {
    m_openFailureLog = std::move(log);
  }

  // errno behind the latest failure, for the log (0 when none).
  int LastErrno() const { return m_lastErrno.load(); }
  // The device node the open channel uses; empty while closed.
  std::string DevicePath() const { return m_path; }
  // False while the channel is open but its device has gone away and the
  // worker is waiting to open it again.
  bool IsLineUp() const { return m_lineUp.load(); }
  // CPU time the worker thread has used so far; zero while closed.
  std::chrono::nanoseconds WorkerCpuTime() const;

 private:
  ErrorCode Fail(ErrorCode code, int err);
  void Wake();
  void DrainWakeFd();
  bool StopRequested();
  void WorkerMain();
  void DropLine();
  bool TryReopen();
  LineErrorCounts ReadCounts(int fd) const;

  ISerialNotifySink& m_sink;
  PortResolver m_resolver;
  std::function<void(const std::string&)> m_openFailureLog;

  // Owned by the UI thread.
  bool m_open = false;
  // Bytes taken from the line in one read and handed out as the dialog asks
  // for them, one at a time: one system call a telegram instead of 25. They
  // count as part of the line's input queue, so a purge drops them too.
  std::uint8_t m_rx[256] = {};
  std::uint32_t m_rxPos = 0;
  std::uint32_t m_rxLen = 0;
  std::string m_path;
  std::intptr_t m_lParam = 0;
  int m_wakeFd = -1;
  std::thread m_worker;

  // The line descriptor can be closed and replaced by the worker after a
  // hang-up, so the UI thread uses it only under this lock. The worker is the
  // only writer while it runs and may read it without the lock.
  mutable std::mutex m_lineMutex;
  int m_fd = -1;
  termios m_settings{};             // what a reopen applies again
  std::uint64_t m_settingsGen = 0;  // bumped on every change of m_settings

  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_lineUp{false};
  std::atomic<int> m_lastErrno{0};

  // Worker only.
  LineErrorCounts m_counts;
};

}  // namespace veltora
