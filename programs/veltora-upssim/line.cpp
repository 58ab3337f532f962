#include "line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace upssim {

namespace {

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// The UPS's line format: 9600 baud, 8 data bits, no parity, one stop bit, no
// flow control, nothing translated.
void MakeRaw(int fd) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return;
  cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  (void)tcsetattr(fd, TCSANOW, &tio);
}

}  // namespace

std::unique_ptr<Line> Line::OpenPty(std::string& error) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) {
    error = ErrnoText("cannot open a pseudo-terminal");
    return nullptr;
  }
  char name[256];
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    error = ErrnoText("cannot set up the pseudo-terminal");
    close(master);
    return nullptr;
  }
  // Raw before anyone opens it, so nothing is echoed back or held for a line
  // end. The setting stays with the pseudo-terminal after this close. Not
  // keeping the slave open means the master sees when nobody listens.
  const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    error = ErrnoText(std::string("cannot open ") + name);
    close(master);
    return nullptr;
  }
  MakeRaw(slave);
  close(slave);
  (void)fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  return std::unique_ptr<Line>(new Line(master, name, true));
}

std::unique_ptr<Line> Line::OpenDevice(const std::string& path, std::string& error) {
  // Looked at before opening: opening a FIFO or a file has effects of its own.
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    error = path + " is neither a serial device nor a FIFO";
    return nullptr;
  }
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && (errno == EACCES || errno == EROFS))
    fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = ErrnoText("cannot open " + path);
    return nullptr;
  }
  if (fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    error = path + " is neither a serial device nor a FIFO";
    close(fd);
    return nullptr;
  }
  if (isatty(fd)) MakeRaw(fd);
  return std::unique_ptr<Line>(new Line(fd, path, false));
}

Line::~Line() { close(m_fd); }

void Line::DrainInput() {
  // Whatever a receiver writes back is of no interest, but left unread it
  // would fill up and block the receiver's writes.
  char buffer[256];
  while (read(m_fd, buffer, sizeof buffer) > 0) {
  }
}

SendResult Line::Send(const std::vector<std::uint8_t>& bytes) {
  if (m_pty) {
    pollfd pfd{m_fd, POLLOUT, 0};
    if (poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLHUP) != 0) return SendResult::NoReader;
    DrainInput();
  }
  // A receiver that reads slowly gets a short grace; one that does not read
  // at all must not stall the simulator.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(m_fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += std::size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return SendResult::Failed;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return SendResult::Full;
    pollfd pfd{m_fd, POLLOUT, 0};
    (void)poll(&pfd, 1, int(left.count()));
  }
  return SendResult::Sent;
}

void Line::SendBreak() { (void)tcsendbreak(m_fd, 0); }

bool PointLink(const std::string& link, const std::string& target, std::string& error) {
  struct stat st {};
  if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    error = link + " exists and is not a symbolic link; not replacing it";
    return false;
  }
  // A new link beside the old one, renamed over it: the link never goes
  // missing for a receiver that reopens it.
  const std::string temporary = link + ".upssim-" + std::to_string(getpid());
  (void)unlink(temporary.c_str());
  if (symlink(target.c_str(), temporary.c_str()) != 0) {
    error = ErrnoText("cannot make the link " + link);
    return false;
  }
  if (rename(temporary.c_str(), link.c_str()) != 0) {
    error = ErrnoText("cannot make the link " + link);
    (void)unlink(temporary.c_str());
    return false;
  }
  return true;
}

void RemoveLink(const std::string& link, const std::string& target) {
  char buffer[4096];
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
  if (n > 0 && std::string(buffer, std::size_t(n)) == target) (void)unlink(link.c_str());
}

}  // namespace upssim
