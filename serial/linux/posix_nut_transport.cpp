/*
 * A TCP transport for the NUT client with a deadline on every call, built on non-blocking sockets
 * and poll. Each wait goes through Wait, which also polls an eventfd, so that Interrupt from
 * another thread ends the wait with Interrupted until Rearm drains it. Connect resolves the host
 * on a detached helper thread, so that a slow resolver can be abandoned. It then tries the
 * addresses in turn within one deadline. Send and Receive use the connected socket, and Fail
 * records the reason in m_lastError.
 */
#include "serial/linux/posix_nut_transport.h"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace veltora {

namespace {

using Clock = std::chrono::steady_clock;

// A negative duration becomes 0, and poll then returns at once.
int Millis(std::chrono::milliseconds timeout) {
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, timeout.count()));
}

// Never negative, so a deadline that has passed gives a poll with zero timeout.
std::chrono::milliseconds Left(Clock::time_point deadline) {
  return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                  std::chrono::milliseconds{0});
}

// One name lookup, shared by the worker and the helper thread that resolves
// the name; whichever lets go last frees it. The worker may give up on it
// (time-out, Close) while the helper still waits for the resolver.
struct Lookup {
  // Runs when the last of the worker's and the helper's shared_ptr copies goes away.
  ~Lookup() {
    if (doneFd >= 0) ::close(doneFd);
  }
  std::mutex mutex;
  int doneFd = -1;
  NutAddresses result;
};

void RunLookup(const std::shared_ptr<Lookup>& lookup, const NutResolver& resolve,
               const std::string& host, std::uint16_t port) {
  // The slow resolve runs without the lock; only storing the result takes it.
  NutAddresses result = resolve(host, port);
  std::lock_guard lock(lookup->mutex);
  lookup->result = std::move(result);
  // Makes doneFd readable, which ends the worker's Wait on it.
  const std::uint64_t one = 1;
  (void)!::write(lookup->doneFd, &one, sizeof one);
}

}  // namespace

NutAddresses ResolveNutHost(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port string is numeric, so no service name is looked up.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int status = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  NutAddresses result;
  if (status != 0) {
    // With EAI_SYSTEM the reason is in errno instead of the status.
    result.error = status == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(status);
    return result;
  }
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    // Entries that do not fit sockaddr_storage are skipped.
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress address;
    std::memcpy(&address.storage, ai->ai_addr, ai->ai_addrlen);
    address.length = ai->ai_addrlen;
    result.addresses.push_back(address);
  }
  freeaddrinfo(found);
  return result;
}

PosixNutTransport::PosixNutTransport() : PosixNutTransport(ResolveNutHost) {}

PosixNutTransport::PosixNutTransport(NutResolver resolve)
    : m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_resolve(std::move(resolve)) {}

PosixNutTransport::~PosixNutTransport() {
  Disconnect();
  if (m_wakeFd >= 0) ::close(m_wakeFd);
}

NetResult PosixNutTransport::Fail(const std::string& why) {
  m_lastError = why;
  return NetResult::Failed;
}

NetResult PosixNutTransport::Wait(int fd, short events, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    // The wake descriptor is checked before the socket, so an interrupt wins even when fd is ready
    // as well.
    pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {fd, events, 0}};
    const int rc = poll(fds, 2, Millis(Left(deadline)));
    // EINTR retries with what is left of the same deadline.
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return Fail(std::string("poll: ") + std::strerror(errno));
    if (fds[0].revents != 0) return NetResult::Interrupted;
    if (rc == 0) return NetResult::TimedOut;
    // Ok also covers POLLERR or POLLHUP on fd; the caller's next socket call reports them.
    return NetResult::Ok;
  }
}

NetResult PosixNutTransport::Connect(const std::string& host, std::uint16_t port,
                                     std::chrono::milliseconds timeout) {
  // Closes any earlier socket first.
  Disconnect();
  if (m_wakeFd < 0) return Fail("no eventfd");
  const Clock::time_point deadline = Clock::now() + timeout;

  auto lookup = std::make_shared<Lookup>();
  lookup->doneFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (lookup->doneFd < 0) return Fail(std::string("eventfd: ") + std::strerror(errno));
  try {
    // The helper holds its own copy of the shared_ptr, so the Lookup outlives an early return
    // below.
    std::thread(RunLookup, lookup, m_resolve, host, port).detach();
  } catch (const std::system_error& e) {
    return Fail(std::string("cannot start the name lookup: ") + e.what());
  }
  // On time-out or interrupt the helper is left running and later writes only into its own Lookup.
  const NetResult looked = Wait(lookup->doneFd, POLLIN, Left(deadline));
  if (looked != NetResult::Ok) return looked;

  NutAddresses found;
  {
    std::lock_guard lock(lookup->mutex);
    // The helper stored the result under the lock before signalling, so it is complete here.
    found = std::move(lookup->result);
  }
  if (found.addresses.empty()) return Fail(found.error.empty() ? "no address" : found.error);
  // Every address gets its share of the time left, so that one that drops
  // packets cannot spend the whole deadline while the next one would serve.
  std::string why;
  bool timedOut = false;
  for (std::size_t i = 0; i < found.addresses.size(); ++i) {
    const SocketAddress& address = found.addresses[i];
    // Example: with 3000 ms left and 3 addresses, the first gets 1000 ms. If it fails after 200
    // ms, the second gets 2800/2 = 1400 ms.
    const auto share = Left(deadline) / static_cast<int>(found.addresses.size() - i);
    const NetResult r = ConnectOne(address, Clock::now() + share);
    if (r == NetResult::Ok || r == NetResult::Interrupted) return r;
    // A real error message is kept over a time-out, and the last such message wins.
    if (r == NetResult::TimedOut) timedOut = true;
    else why = m_lastError;
  }
  // TimedOut only when no address failed with an error of its own.
  if (timedOut && why.empty()) {
    m_lastError = "connect timed out";
    return NetResult::TimedOut;
  }
  return Fail(why);
}

NetResult PosixNutTransport::ConnectOne(const SocketAddress& address,
                                        Clock::time_point deadline) {
  const sockaddr* sa = reinterpret_cast<const sockaddr*>(&address.storage);
  const int fd = socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(std::strerror(errno));
  int err = 0;
  // A non-blocking connect usually reports EINPROGRESS. Writability marks completion, and SO_ERROR
  // holds the outcome.
  if (::connect(fd, sa, address.length) != 0) err = errno;
  if (err == EINPROGRESS) {
    const NetResult r = Wait(fd, POLLOUT, Left(deadline));
    if (r != NetResult::Ok) {
      ::close(fd);
      return r;
    }
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  }
  if (err != 0) {
    ::close(fd);
    return Fail(std::strerror(err));
  }
  // The socket is kept only when the connection succeeded.
  m_socket = fd;
  return NetResult::Ok;
}

NetResult PosixNutTransport::Send(std::string_view data, std::chrono::milliseconds timeout) {
  if (m_socket < 0) return Fail("not connected");
  const Clock::time_point deadline = Clock::now() + timeout;
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a closed peer give EPIPE instead of raising SIGPIPE.
    const ssize_t n = ::send(m_socket, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Partial sends continue, and the whole of data shares one deadline.
      const NetResult r = Wait(m_socket, POLLOUT, Left(deadline));
      if (r != NetResult::Ok) return r;
      continue;
    }
    return Fail(std::strerror(errno));
  }
  return NetResult::Ok;
}

NetResult PosixNutTransport::Receive(char* buffer, std::size_t size, std::size_t& got,
                                     std::chrono::milliseconds timeout) {
  got = 0;
  if (m_socket < 0) return Fail("not connected");
  // One Receive returns what a single recv gives, possibly fewer than size bytes.
  const NetResult r = Wait(m_socket, POLLIN, timeout);
  if (r != NetResult::Ok) return r;
  for (;;) {
    const ssize_t n = ::recv(m_socket, buffer, size, 0);
    if (n > 0) {
      got = static_cast<std::size_t>(n);
      return NetResult::Ok;
    }
    // 0 bytes means the peer closed the connection.
    if (n == 0) return NetResult::Closed;
    if (errno == EINTR) continue;
    // Readiness without data is reported as TimedOut.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return NetResult::TimedOut;
    return Fail(std::strerror(errno));
  }
}

void PosixNutTransport::Disconnect() {
  if (m_socket >= 0) ::close(std::exchange(m_socket, -1));
}

void PosixNutTransport::Interrupt() {
  // Callable from any thread. The counter stays set until Rearm, so each Wait until then returns
  // Interrupted.
  const std::uint64_t one = 1;
  (void)!::write(m_wakeFd, &one, sizeof one);
}

void PosixNutTransport::Rearm() {
  // Reading resets the counter to 0; the descriptor is non-blocking, so this returns at once when
  // nothing is pending.
  std::uint64_t count = 0;
  (void)!::read(m_wakeFd, &count, sizeof count);
}

}  // namespace veltora
