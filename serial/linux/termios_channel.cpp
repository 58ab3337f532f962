#include "serial/linux/termios_channel.h"

#include "serial/linux/line_settings.h"
#include "serial/linux/port_owner.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/epoll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

namespace veltora {

namespace {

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

TermiosChannel::TermiosChannel(ISerialNotifySink& sink, PortResolver resolver)
    : m_sink(sink), m_resolver(std::move(resolver)) {}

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
  int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) {
    int err = errno;
    CloseDevice(fd);
    return Fail(kErrorGenFailure, err);
  }

  {
    std::lock_guard lock(m_lineMutex);
    m_fd = fd;
    m_settings = applied;
    ++m_settingsGen;
  }
  m_wakeFd = wakeFd;
  m_path = *path;
  m_lParam = lParam;
  m_stop = false;
  m_lineUp = true;
  m_counts = ReadCounts(fd);
  try {
    m_worker = std::thread(&TermiosChannel::WorkerMain, this);
  } catch (const std::system_error& e) {
    {
      std::lock_guard lock(m_lineMutex);
      m_fd = -1;
    }
    CloseDevice(fd);
    ::close(m_wakeFd);
    m_wakeFd = -1;
    m_path.clear();
    m_lineUp = false;
    return Fail(kErrorGenFailure, e.code().value());
  }
  m_open = true;
  return kErrorSuccess;
}

ErrorCode TermiosChannel::SetLineFormat(std::uint32_t baud, std::uint8_t dataBits,
                                        std::uint8_t parity, std::uint8_t stopBits) {
  m_lastErrno = 0;
  if (!m_open) return kErrorInvalidHandle;
  std::lock_guard lock(m_lineMutex);
  termios t = m_settings;
  if (m_fd >= 0 && tcgetattr(m_fd, &t) != 0) return Fail(ErrnoToCode(errno), errno);
  if (!ApplyLineFormat(t, baud, dataBits, parity, stopBits))
    return Fail(kErrorInvalidParameter, EINVAL);
  // While the device is away the change is kept for the reopen.
  if (m_fd >= 0 && tcsetattr(m_fd, TCSANOW, &t) != 0) return Fail(ErrnoToCode(errno), errno);
  m_settings = t;
  ++m_settingsGen;
  return kErrorSuccess;
}

ErrorCode TermiosChannel::SetFlowControl(std::uint32_t handshake) {
  m_lastErrno = 0;
  if (!m_open) return kErrorInvalidHandle;
  std::lock_guard lock(m_lineMutex);
  termios t = m_settings;
  if (m_fd >= 0 && tcgetattr(m_fd, &t) != 0) return Fail(ErrnoToCode(errno), errno);
  if (!ApplyFlowControl(t, handshake)) return Fail(kErrorInvalidParameter, EINVAL);
  if (m_fd >= 0) {
    if (tcsetattr(m_fd, TCSANOW, &t) != 0) return Fail(ErrnoToCode(errno), errno);
    if (handshake == 0) LowerDtrRts(m_fd);
  }
  m_settings = t;
  ++m_settingsGen;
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
    ssize_t n = -1;
    int err = 0;
    {
      std::lock_guard lock(m_lineMutex);
      if (m_fd < 0) {
        err = EIO;  // hung up; the worker is trying to get the device back
      } else {
        n = ::read(m_fd, m_rx, sizeof m_rx);
        err = n < 0 ? errno : 0;
      }
    }
    if (n <= 0) {
      // With VMIN and VTIME 0 an empty queue reads as 0 bytes rather than
      // EAGAIN. A hung-up tty reads the same; the worker notices that one.
      if (n == 0 || err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return kErrorSuccess;
      return Fail(ErrnoToCode(err), err);
    }
    m_rxPos = 0;
    m_rxLen = std::uint32_t(n);
  }
  read = std::min(len, m_rxLen - m_rxPos);
  std::memcpy(buffer, m_rx + m_rxPos, read);
  m_rxPos += read;
  return kErrorSuccess;
}

ErrorCode TermiosChannel::Purge() {
  m_lastErrno = 0;
  if (!m_open) return kErrorInvalidHandle;
  int err = 0;
  {
    std::lock_guard lock(m_lineMutex);
    if (m_fd < 0) {
      err = EIO;
    } else if (tcflush(m_fd, TCIOFLUSH) != 0) {
      err = errno;
    }
  }
  m_rxPos = m_rxLen = 0;
  return err ? Fail(ErrnoToCode(err), err) : kErrorSuccess;
}

ErrorCode TermiosChannel::Close() {
  m_lastErrno = 0;
  if (!m_open) return kErrorSuccess;
  m_stop = true;
  Wake();
  if (m_worker.joinable()) m_worker.join();
  ::close(m_wakeFd);
  m_wakeFd = -1;
  int fd;
  {
    std::lock_guard lock(m_lineMutex);
    fd = std::exchange(m_fd, -1);
  }
  if (fd >= 0) CloseDevice(fd);
  m_open = false;
  m_lineUp = false;
  m_rxPos = m_rxLen = 0;
  m_path.clear();
  return kErrorSuccess;
}

std::chrono::nanoseconds TermiosChannel::WorkerCpuTime() const {
  if (!m_worker.joinable()) return std::chrono::nanoseconds{0};
  clockid_t clock{};
  timespec ts{};
  if (pthread_getcpuclockid(const_cast<std::thread&>(m_worker).native_handle(), &clock) != 0 ||
      clock_gettime(clock, &ts) != 0)
    return std::chrono::nanoseconds{0};
  return std::chrono::seconds{ts.tv_sec} + std::chrono::nanoseconds{ts.tv_nsec};
}

void TermiosChannel::Wake() {
  std::uint64_t one = 1;
  (void)!::write(m_wakeFd, &one, sizeof one);
}

void TermiosChannel::DrainWakeFd() {
  std::uint64_t count = 0;
  (void)!::read(m_wakeFd, &count, sizeof count);
}

bool TermiosChannel::StopRequested() { return m_stop.load(); }

LineErrorCounts TermiosChannel::ReadCounts(int fd) const {
  // Only real UARTs and USB adapters count line errors; elsewhere they stay 0.
  serial_icounter_struct ic{};
  if (ioctl(fd, TIOCGICOUNT, &ic) != 0) return {};
  return {std::uint64_t(ic.frame), std::uint64_t(ic.overrun), std::uint64_t(ic.parity),
          std::uint64_t(ic.brk), std::uint64_t(ic.buf_overrun)};
}

void TermiosChannel::DropLine() {
  int fd;
  {
    std::lock_guard lock(m_lineMutex);
    fd = std::exchange(m_fd, -1);
  }
  if (fd >= 0) CloseDevice(fd);
  m_lineUp = false;
}

bool TermiosChannel::TryReopen() {
  termios settings{};
  std::uint64_t gen;
  {
    std::lock_guard lock(m_lineMutex);
    settings = m_settings;
    gen = m_settingsGen;
  }
  int fd = OpenDevice(m_path, &settings, nullptr);
  if (fd < 0) {
    m_lastErrno = errno;
    return false;
  }
  {
    std::lock_guard lock(m_lineMutex);
    // The UI thread changed the settings while we were opening.
    if (m_settingsGen != gen) (void)tcsetattr(fd, TCSANOW, &m_settings);
    m_fd = fd;
  }
  m_counts = ReadCounts(fd);
  m_lineUp = true;
  return true;
}

void TermiosChannel::WorkerMain() {
  // Named, so its wake-ups and CPU time can be told from the UI thread's.
  pthread_setname_np(pthread_self(), "veltora-serial");
  // The line is watched edge-triggered: the worker wakes once for each
  // arrival of bytes, not for as long as bytes stay queued. So the dialog's
  // reading needs no wake-up to re-arm it, and bytes the dialog leaves unread
  // (after a line error) cost nothing until more arrive.
  int ep = -1;
  while ((ep = epoll_create1(EPOLL_CLOEXEC)) < 0 && !StopRequested())
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // out of descriptors
  if (ep < 0) return;
  auto watch = [ep](int fd, std::uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    return epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) == 0;
  };
  watch(m_wakeFd, EPOLLIN);
  bool up = watch(m_fd, EPOLLIN | EPOLLET);

  // Looks at the line without reading it: posts when bytes are queued or line
  // errors showed up. Returns false when the line is dead.
  auto checkLine = [&]() -> bool {
    int queued = 0;
    if (ioctl(m_fd, FIONREAD, &queued) != 0) return false;
    LineErrorCounts counts = ReadCounts(m_fd);
    std::uint32_t word = SerialNotifyWord(queued > 0, m_counts, counts);
    if (word != 0) {
      m_counts = counts;
      m_sink.PostSerialNotify(word, m_lParam);
    }
    return true;
  };

  while (!StopRequested()) {
    epoll_event events[2];
    const int timeout = up ? -1 : int(kReopenInterval.count());
    const int n = epoll_wait(ep, events, 2, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Should not happen; pause rather than spin on it.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    if (!up) {
      // Hung up: the device is tried again every few seconds.
      if (n == 0 && TryReopen()) up = watch(m_fd, EPOLLIN | EPOLLET);
      if (n > 0) DrainWakeFd();
      continue;
    }
    for (int k = 0; k < n; ++k) {
      if (events[k].data.fd == m_wakeFd) {
        DrainWakeFd();
        continue;
      }
      const bool dead = (events[k].events & (EPOLLHUP | EPOLLERR)) != 0;
      if (dead || ((events[k].events & EPOLLIN) && !checkLine())) {
        DropLine();  // closing the descriptor also takes it out of the epoll set
        up = false;
      }
    }
  }
  ::close(ep);
}

}  // namespace veltora
