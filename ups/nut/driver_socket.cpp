/*
 * Serves NUT's driver socket on an sd-event loop. Listen binds the socket and registers OnAccept.
 * OnAccept appends each accepted connection to a list and registers OnConnection with that list
 * node as its userdata. Read splits the incoming bytes into newline-ended lines, answers each one
 * through NutDriverState::Answer and queues the replies with Send. Flush writes as much as the
 * non-blocking socket takes and asks for EPOLLOUT while output is left over. Close is the one
 * teardown path: it erases the node, so no caller may touch a Connection after a call that can
 * close it.
 */
#include "ups/nut/driver_socket.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <cstring>

#include "serial/nut_protocol.h"

namespace veltora {

namespace {

// Rejects an empty path and any path that does not fit sun_path together with its terminating NUL.
// The copy includes that NUL, so the address stays terminated.
bool FillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// True when something accepts connections on the socket file.
bool Answers(const sockaddr_un& address) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected =
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

}  // namespace

// Takes its own reference on the event loop; the destructor releases it last, after every source
// on that loop is gone.
DriverSocket::DriverSocket(sd_event* event, NutDriverState& state, std::string pid, LogSink log)
    : m_event(sd_event_ref(event)), m_state(state), m_pid(std::move(pid)), m_log(std::move(log)) {}

// Close erases the front node each time, so the loop ends. The listening source is dropped before
// its fd is closed. The socket file is unlinked only when Listen succeeded and set m_path.
DriverSocket::~DriverSocket() {
  while (!m_connections.empty()) Close(m_connections.front());
  if (m_listenSource != nullptr) sd_event_source_disable_unref(m_listenSource);
  if (m_listenFd >= 0) {
    close(m_listenFd);
    unlink(m_path.c_str());
  }
  sd_event_unref(m_event);
}

void DriverSocket::Log(const std::string& line) const {
  if (m_log) m_log(line);
}

std::string DriverSocket::Listen(const std::string& path) {
  sockaddr_un address{};
  if (!FillAddress(path, address)) return "socket path too long: " + path;
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) return path + " exists and is not a socket";
    if (Answers(address)) return "another driver already serves " + path;
    // Removes a stale socket file left by a driver that is gone, which would otherwise make bind
    // fail with EADDRINUSE.
    unlink(path.c_str());
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("cannot create a socket: ") + std::strerror(errno);
  // Only the driver's user and group (upsd's) may talk to it.
  const mode_t old = umask(0117);
  const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // Keeps bind's errno before umask is called, so the message reports bind's own error.
  const int saved = errno;
  umask(old);
  if (bound != 0) {
    close(fd);
    return "cannot create " + path + ": " + std::strerror(saved);
  }
  // The backlog uses the connection limit. On failure the file that bind created is removed, so no
  // dead socket file is left for the next start.
  if (listen(fd, static_cast<int>(kMaxConnections)) != 0 ||
      sd_event_add_io(m_event, &m_listenSource, fd, EPOLLIN, &OnAccept, this) < 0) {
    const int err = errno;
    close(fd);
    unlink(path.c_str());
    return "cannot listen on " + path + ": " + std::strerror(err);
  }
  m_listenFd = fd;
  m_path = path;
  return {};
}

// Always returns 0, so sd-event keeps the listening source. A connection over the limit is
// accepted and closed at once. The refusal is logged once per run of refusals, and the next
// accepted connection re-arms that log line.
int DriverSocket::OnAccept(sd_event_source*, int fd, std::uint32_t, void* self) {
  auto& server = *static_cast<DriverSocket*>(self);
  const int conn = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (conn < 0) return 0;
  if (server.m_connections.size() >= kMaxConnections) {
    close(conn);
    if (!server.m_refusedLogged) server.Log("too many connections on the driver socket; refusing more");
    server.m_refusedLogged = true;
    return 0;
  }
  server.m_refusedLogged = false;
  // A std::list node keeps its address while others come and go, which the userdata pointer given
  // to sd-event relies on.
  Connection& c = server.m_connections.emplace_back();
  c.owner = &server;
  c.fd = conn;
  // If registration fails, the source is still null, so Close only closes the fd and erases the
  // node.
  if (sd_event_add_io(server.m_event, &c.source, conn, EPOLLIN, &OnConnection, &c) < 0) {
    server.Close(c);
  }
  return 0;
}

int DriverSocket::OnConnection(sd_event_source*, int, std::uint32_t events, void* conn) {
  auto& c = *static_cast<Connection*>(conn);
  DriverSocket& server = *c.owner;
  // When Flush closed the connection, c is dangling, so the handler stops here. Hang-ups and
  // errors still go to Read, whose recv then returns 0 or an error and closes the connection.
  if ((events & EPOLLOUT) != 0 && !server.Flush(c)) return 0;
  if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) server.Read(c);
  return 0;
}

void DriverSocket::Read(Connection& c) {
  char buffer[4096];
  const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    Close(c);
    return;
  }
  std::size_t start = 0;
  const auto size = static_cast<std::size_t>(n);
  // For example, a buffer holding "ab\ncd" with empty input answers "ab" and moves start to 3. It
  // then finds no newline, so "cd" stays in input for the next read.
  while (start < size) {
    const char* newline = static_cast<const char*>(std::memchr(buffer + start, '\n', size - start));
    const std::size_t end = newline != nullptr ? static_cast<std::size_t>(newline - buffer) : size;
    if (!c.skipping) c.input.append(buffer + start, end - start);
    // Once a partial line passes 1024 bytes it is dropped. Bytes are skipped up to the next
    // newline, which only ends skipping and answers nothing.
    if (c.input.size() > kMaxLineBytes) {
      if (!c.skipping) Log("driver socket: a line longer than 1024 bytes, ignored");
      c.input.clear();
      c.skipping = true;
    }
    if (newline == nullptr) break;
    start = end + 1;
    if (c.skipping) {
      c.skipping = false;
      continue;
    }
    std::string line;
    line.swap(c.input);
    const auto words = SplitNutWords(line);
    if (!words) {
      Log("driver socket: unreadable request ignored");
      continue;
    }
    // Sending may close the connection (a peer that does not read).
    for (const std::string& answer : m_state.Answer(*words, m_pid)) {
      // Stops at once when Send closed the connection, since c is gone then.
      if (!Send(c, answer)) return;
    }
  }
}

bool DriverSocket::Send(Connection& c, const std::string& data) {
  // At most 256 KiB may wait for one peer. A send beyond that drops the connection instead of
  // growing the buffer.
  if (c.output.size() + data.size() > kMaxQueuedBytes) {
    Log("driver socket: a peer stopped reading; connection closed");
    Close(c);
    return false;
  }
  c.output += data;
  return Flush(c);
}

bool DriverSocket::Flush(Connection& c) {
  while (!c.output.empty()) {
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE. A return of 0 or any other
    // error closes the connection. EAGAIN keeps the rest, and EPOLLOUT then brings OnConnection
    // back to flush it.
    const ssize_t n = send(c.fd, c.output.data(), c.output.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) {
      Close(c);
      return false;
    }
    c.output.erase(0, static_cast<std::size_t>(n));
  }
  sd_event_source_set_io_events(c.source, c.output.empty() ? EPOLLIN : EPOLLIN | EPOLLOUT);
  return true;
}

void DriverSocket::Broadcast(const std::string& line) {
  for (auto it = m_connections.begin(); it != m_connections.end();) {
    // Advances the iterator before Send, because Send may erase this node.
    Connection& c = *it++;
    Send(c, line);
  }
}

// Finds the node by address and erases it, which destroys the Connection the caller passed in.
void DriverSocket::Close(Connection& c) {
  if (c.source != nullptr) sd_event_source_disable_unref(c.source);
  if (c.fd >= 0) close(c.fd);
  for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
    if (&*it == &c) {
      m_connections.erase(it);
      return;
    }
  }
}

}  // namespace veltora
