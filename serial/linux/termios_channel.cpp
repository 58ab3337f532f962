#include "serial/linux/termios_channel.h"

#include "serial/linux/line_settings.h"
#include "serial/linux/port_owner.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace veltora {

namespace {

// What an event of the channel's epoll set is about.
constexpr std::uint32_t kLineTag = 1;
constexpr std::uint32_t kRetryTag = 2;

ErrorCode ErrnoToCode(int err) {
  switch (err) {
    case 0:
      return kErrorSuccess;
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
    case ENOTTY:
    case ENAMETOOLONG:
    case ELOOP:
      return kErrorFileNotFound;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EROFS:
      return kErrorAccessDenied;
    case EINVAL:
      return kErrorInvalidParameter;
    default:
      return kErrorGenFailure;
  }
}

void LowerDtrRts(int fd) {
  // A pseudo-terminal has no modem lines; the failure there is harmless.
  int bits = TIOCM_DTR | TIOCM_RTS;
  (void)ioctl(fd, TIOCMBIC, &bits);
}

void CloseDevice(int fd) {
  // The exclusive flag lives on the tty, not on our descriptor; left set it
  // would keep even our own next open out while the tty stays allocated.
  (void)ioctl(fd, TIOCNXCL);
  ::close(fd);
}

// Opens path as an exclusive serial line and applies `settings` (or the UPS
// line defaults when null, storing what was applied in `applied`). Returns the
// descriptor, or -1 with errno set.
int OpenDevice(const std::string& path, const termios* settings, termios* applied) {
  // Refuse anything but a character device before opening it, so a stored
  // name never opens a FIFO or a regular file.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  if (!S_ISCHR(st.st_mode)) {
    errno = ENOTTY;
    return -1;
  }
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  auto fail = [fd](int err) {
    ::close(fd);
    errno = err;
    return -1;
  };
  struct stat opened {};
  if (fstat(fd, &opened) != 0) return fail(errno);
  if (!S_ISCHR(opened.st_mode)) return fail(ENOTTY);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(errno == EWOULDBLOCK ? EBUSY : errno);
  termios t{};
  if (tcgetattr(fd, &t) != 0) return fail(errno);
  (void)ioctl(fd, TIOCEXCL);
  if (settings) {
    t = *settings;
  } else {
    ConfigureUpsLine(t);
  }
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    int err = errno;
    (void)ioctl(fd, TIOCNXCL);
    return fail(err);
  }
  LowerDtrRts(fd);
  if (applied) *applied = t;
  return fd;
}

}  // namespace


TermiosChannel::TermiosChannel(ILineWatcher& watcher, ISerialNotifySink& sink,
                               PortResolver resolver)
    : m_watcher(watcher), m_sink(sink), m_resolver(std::move(resolver)) {}

TermiosChannel::~TermiosChannel() { Close(); }

ErrorCode TermiosChannel::Fail(ErrorCode code, int err) {
  m_lastErrno = err;
  return code;
}

ErrorCode TermiosChannel::Open(const Text& port, std::uint32_t /*messageId*/,
                               std::intptr_t lParam, std::uint32_t /*inQueue*/,
                               std::uint32_t /*outQueue*/) {
  // The message id and queue sizes mean nothing here: the sink knows where
  // notifications go, and the tty keeps its own buffer sizes.
  m_lastErrno = 0;
  if (m_open) return kErrorAlreadyInitialized;
  std::optional<std::string> path = m_resolver ? m_resolver(port) : std::nullopt;
  if (!path) return Fail(kErrorFileNotFound, ENOENT);

  termios applied{};
  int fd = OpenDevice(*path, nullptr, &applied);
  if (fd < 0) {
    int err = errno;
    // The window shows only that the port failed; the reason goes to the
    // journal so that a wrong group or a busy port can be told apart.
    // A busy port names its holder: a port has one owner.
    const std::string line = "veltora: cannot open serial port " + *path + ": " +
                             std::strerror(err) + (err == EBUSY ? DescribePortHolder(*path) : "");
    if (m_openFailureLog)
      m_openFailureLog(line);
    else
      std::fprintf(stderr, "%s\n", line.c_str());
    return Fail(ErrnoToCode(err), err);
  }

  m_fd = fd;
  m_settings = applied;
  m_epoll = epoll_create1(EPOLL_CLOEXEC);
  m_retryTimer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  int err = m_epoll < 0 || m_retryTimer < 0 ? errno : 0;
  if (err == 0) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = kRetryTag;
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_retryTimer, &ev) != 0 || !WatchLine(fd)) err = errno;
  }
  if (err == 0) {
    const int rc = m_watcher.Watch(m_epoll, [this] { OnLineReady(); });
    if (rc < 0) err = -rc;
  }
  if (err != 0) {
    Release();
    return Fail(kErrorGenFailure, err);
  }
  ++m_session;
  m_path = *path;
  m_lParam = lParam;
  TakeLine(fd);
  m_open = true;
  return kErrorSuccess;
}

ErrorCode TermiosChannel::SetLineFormat(std::uint32_t baud, std::uint8_t dataBits,
                                        std::uint8_t parity, std::uint8_t stopBits) {
  m_lastErrno = 0;
  if (!m_open) return kErrorInvalidHandle;
  termios t = m_settings;
  if (m_fd >= 0 && tcgetattr(m_fd, &t) != 0) return Fail(ErrnoToCode(errno), errno);
  if (!ApplyLineFormat(t, baud, dataBits, parity, stopBits))
    return Fail(kErrorInvalidParameter, EINVAL);
  // While the device is away the change is kept for the reopen.
  if (m_fd >= 0 && tcsetattr(m_fd, TCSANOW, &t) != 0) return Fail(ErrnoToCode(errno), errno);
  m_settings = t;
  return kErrorSuccess;
}

ErrorCode TermiosChannel::SetFlowControl(std::uint32_t handshake) {
  m_lastErrno = 0;
  if (!m_open) return kErrorInvalidHandle;
  termios t = m_settings;
  if (m_fd >= 0 && tcgetattr(m_fd, &t) != 0) return Fail(ErrnoToCode(errno), errno);
  if (!ApplyFlowControl(t, handshake)) return Fail(kErrorInvalidParameter, EINVAL);
  if (m_fd >= 0) {
    if (tcsetattr(m_fd, TCSANOW, &t) != 0) return Fail(ErrnoToCode(errno), errno);
    if (handshake == 0) LowerDtrRts(m_fd);
  }
  m_settings = t;
  return kErrorSuccess;
}

ErrorCode TermiosChannel::Read(std::uint8_t* buffer, std::uint32_t len, std::uint32_t& read,
                               std::uint32_t /*timeoutMs*/) {
  // The time-out is moot: reads never wait, whatever the caller asks for.
  read = 0;
  m_lastErrno = 0;
  if (!m_open) return kErrorInvalidHandle;
  if (len == 0) return kErrorSuccess;
  if (!buffer) return Fail(kErrorInvalidParameter, EINVAL);

  if (m_rxPos == m_rxLen) {
    // Hung up: the channel is trying to get the device back.
    if (m_fd < 0) return Fail(ErrnoToCode(EIO), EIO);
    if (m_drained) return kErrorSuccess;
    if (!Fill()) return Fail(ErrnoToCode(errno), errno);
  }
  read = std::min(len, m_rxLen - m_rxPos);
  std::memcpy(buffer, m_rx + m_rxPos, read);
  m_rxPos += read;
  return kErrorSuccess;
}

bool TermiosChannel::Fill() {
  const ssize_t n = ::read(m_fd, m_rx, sizeof m_rx);
  if (n <= 0) {
    // With VMIN and VTIME 0 an empty queue reads as 0 bytes rather than
    // EAGAIN. A hung-up tty reads the same; the watch notices that one.
    const int err = n < 0 ? errno : 0;
    if (n == 0 || err == EAGAIN || err == EWOULDBLOCK || err == EINTR) {
      m_drained = true;
      return true;
    }
    return false;
  }
  m_rxPos = 0;
  m_rxLen = std::uint32_t(n);
  // Less than asked for: the queue is empty now.
  m_drained = m_rxLen < sizeof m_rx;
  return true;
}

ErrorCode TermiosChannel::Purge() {
  m_lastErrno = 0;
  if (!m_open) return kErrorInvalidHandle;
  m_rxPos = m_rxLen = 0;
  if (m_fd < 0) return Fail(ErrnoToCode(EIO), EIO);
  // After a read that left the queue empty nothing stale is queued: what
  // came since is the next telegram. The flush is skipped then; it would
  // also wait for the tty's receive work that may still be running from the
  // telegram just read.
  if (!m_drained && tcflush(m_fd, TCIOFLUSH) != 0) return Fail(ErrnoToCode(errno), errno);
  m_drained = true;
  return kErrorSuccess;
}

ErrorCode TermiosChannel::Close() {
  m_lastErrno = 0;
  if (!m_open) return kErrorSuccess;
  Release();
  ++m_session;
  m_open = false;
  m_lineUp = false;
  m_rxPos = m_rxLen = 0;
  m_drained = false;
  m_path.clear();
  return kErrorSuccess;
}

void TermiosChannel::Release() {
  // The watch goes first: the loop must not be left with a closed descriptor.
  if (m_epoll >= 0) m_watcher.Unwatch();
  if (m_fd >= 0) CloseDevice(std::exchange(m_fd, -1));
  if (m_retryTimer >= 0) ::close(std::exchange(m_retryTimer, -1));
  if (m_epoll >= 0) ::close(std::exchange(m_epoll, -1));
}

LineErrorCounts TermiosChannel::ReadCounts(int fd) {
  // Only real UARTs and USB adapters count line errors; elsewhere they stay 0.
  if (m_noCounts) return {};
  serial_icounter_struct ic{};
  if (ioctl(fd, TIOCGICOUNT, &ic) != 0) {
    // A tty without counters says so for as long as it is open.
    m_noCounts = errno == ENOTTY || errno == EINVAL;
    return {};
  }
  return {std::uint64_t(ic.frame), std::uint64_t(ic.overrun), std::uint64_t(ic.parity),
          std::uint64_t(ic.brk), std::uint64_t(ic.buf_overrun)};
}

bool TermiosChannel::WatchLine(int fd) {
  // Edge-triggered: one wake-up for each arrival of bytes, not one for as
  // long as bytes stay queued. So the dialog's reading needs nothing to re-arm
  // the watch, and bytes the dialog leaves unread (after a line error) cost
  // nothing until more arrive. Bytes already queued count as an arrival.
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLET;
  ev.data.u32 = kLineTag;
  return epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) == 0;
}

void TermiosChannel::ArmRetry(bool on) {
  const auto ms = kReopenInterval.count();
  const timespec interval{time_t(ms / 1000), long(ms % 1000) * 1000000L};
  // All zero disarms the timer.
  itimerspec retry{};
  if (on) retry.it_value = retry.it_interval = interval;
  (void)timerfd_settime(m_retryTimer, 0, &retry, nullptr);
}

void TermiosChannel::OnLineReady() {
  const std::uint64_t session = m_session;
  epoll_event events[2];
  int n = epoll_wait(m_epoll, events, 2, 0);
  // Each event may end in the sink, which may close the channel.
  for (int k = 0; k < n && m_session == session; ++k) {
    if (events[k].data.u32 == kRetryTag) {
      std::uint64_t expirations = 0;
      (void)!::read(m_retryTimer, &expirations, sizeof expirations);
      if (!m_lineUp) TryReopen();
      continue;
    }
    if (m_fd < 0) continue;
    const bool dead = (events[k].events & (EPOLLHUP | EPOLLERR)) != 0;
    if (dead || ((events[k].events & EPOLLIN) && !CheckLine())) DropLine();
  }
}

// Looks at the line without reading it: posts when bytes are queued or line
// errors showed up. Returns false when the line is dead. Bytes stay in the
// tty until the dialog reads them, so that a close and reopen from inside the
// notification keeps them.
bool TermiosChannel::CheckLine() {
  m_drained = false;
  int queued = 0;
  if (ioctl(m_fd, FIONREAD, &queued) != 0) return false;
  const LineErrorCounts counts = ReadCounts(m_fd);
  const std::uint32_t word = SerialNotifyWord(queued > 0, m_counts, counts);
  if (word != 0) {
    m_counts = counts;
    m_sink.PostSerialNotify(word, m_lParam);
  }
  return true;
}

void TermiosChannel::DropLine() {
  // Taken out of the set by hand: a child between fork and exec may still
  // hold the descriptor, and the set would keep it then.
  (void)epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_fd, nullptr);
  CloseDevice(std::exchange(m_fd, -1));
  m_lineUp = false;
  // Hung up: the device is tried again every few seconds.
  ArmRetry(true);
}

void TermiosChannel::TryReopen() {
  const int fd = OpenDevice(m_path, &m_settings, nullptr);
  if (fd < 0) {
    m_lastErrno = errno;
    return;
  }
  if (!WatchLine(fd)) {
    m_lastErrno = errno;
    CloseDevice(fd);
    return;
  }
  m_fd = fd;
  TakeLine(fd);
  ArmRetry(false);
}

// What the channel knows of a descriptor starts anew with each one opened.
void TermiosChannel::TakeLine(int fd) {
  m_noCounts = false;
  m_drained = false;
  m_counts = ReadCounts(fd);
  m_lineUp = true;
}

}  // namespace veltora
