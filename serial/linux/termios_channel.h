// The serial channel on a Linux tty: termios line settings, an exclusive open,
// and the line watched by the program's own event loop, which calls the
// channel when bytes arrive, the line reports an error or it hangs up.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "serial/linux/line_events.h"
#include "serial/linux/line_watcher.h"
#include "serial/linux/port_names.h"
#include "serial/serial_channel.h"

namespace veltora {

// Everything runs on the loop's thread: the notifications go to the sink from
// inside the watcher's call, and the sink may read, purge, close or even open
// the channel again before it returns.
class TermiosChannel : public ISerialChannel {
 public:
  using PortResolver = veltora::PortResolver;

  // How often a hung-up line (adapter unplugged) is tried again.
  static constexpr std::chrono::milliseconds kReopenInterval{2000};

  TermiosChannel(ILineWatcher& watcher, ISerialNotifySink& sink,
                 PortResolver resolver = DefaultPortResolver);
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
  int LastErrno() const { return m_lastErrno; }
  // The device node the open channel uses; empty while closed.
  std::string DevicePath() const { return m_path; }
  // False while the channel is open but its device has gone away and the
  // channel is waiting to open it again.
  bool IsLineUp() const { return m_lineUp; }

 private:
  ErrorCode Fail(ErrorCode code, int err);
  // The watcher's call: takes what the line reported since the last one.
  void OnLineReady();
  bool CheckLine();
  void DropLine();
  void TryReopen();
  bool WatchLine(int fd);
  void ArmRetry(bool on);
  void Release();
  LineErrorCounts ReadCounts(int fd);
  // The line is up on fd, just opened: its counters and queue state are read anew.
  void TakeLine(int fd);
  // Fills m_rx from the line; false when the line failed (errno set).
  bool Fill();

  ILineWatcher& m_watcher;
  ISerialNotifySink& m_sink;
  PortResolver m_resolver;
  std::function<void(const std::string&)> m_openFailureLog;

  bool m_open = false;
  // Bumped by every open and close, so a wake-up notices that the sink
  // closed (or reopened) the channel under it.
  std::uint64_t m_session = 0;
  // Bytes taken from the line in one read and handed out as the dialog asks
  // for them, one at a time: one system call a telegram instead of 25. They
  // count as part of the line's input queue, so a purge drops them too.
  std::uint8_t m_rx[256] = {};
  std::uint32_t m_rxPos = 0;
  std::uint32_t m_rxLen = 0;
  // The line's queue was found empty (a short read) or purged since the line
  // last reported an arrival: reads hand out what m_rx holds and need no
  // system call to learn there is nothing more, as any later arrival is a
  // new report of the watch.
  bool m_drained = false;
  std::string m_path;
  std::intptr_t m_lParam = 0;

  // The loop watches one descriptor: an epoll set holding the line,
  // edge-triggered, and the timer that retries a hung-up line. The set is
  // readable only when something new happened, whatever kind of loop
  // watches it, and bytes left unread cost nothing until more arrive.
  int m_epoll = -1;
  int m_retryTimer = -1;
  int m_fd = -1;                    // -1 while hung up
  termios m_settings{};             // what a reopen applies again
  bool m_lineUp = false;
  int m_lastErrno = 0;
  LineErrorCounts m_counts;
  // The descriptor counts no line errors (a pseudo-terminal): not asked again.
  bool m_noCounts = false;
};

}  // namespace veltora
