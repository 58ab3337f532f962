#include "serial/win32/winsock_nut_transport.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace veltora::win32 {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped to 0..0x7FFFFFFF: a past deadline waits not at all, and a huge timeout never reaches
// INFINITE (0xFFFFFFFF).
DWORD Millis(std::chrono::milliseconds timeout) {
  return static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0,
                                                                        0x7FFFFFFF));
}

// Never negative, so a passed deadline gives 0 ms rather than a wrapped wait.
std::chrono::milliseconds Left(Clock::time_point deadline) {
  return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                  std::chrono::milliseconds{0});
}

// One name lookup, shared by the worker and the helper thread that resolves
// the name; whichever lets go last frees it.
struct Lookup {
  ~Lookup() {
    if (done != nullptr) CloseHandle(done);
  }
  // The mutex guards result, which the helper writes and the worker moves out; done is signalled
  // only after result is stored.
  std::mutex mutex;
  HANDLE done = nullptr;
  WinsockAddresses result;
};

// The shared_ptr is taken by value into the thread, so a Connect that stops waiting (timeout or
// Interrupt) leaves the Lookup alive until the helper finishes.
void RunLookup(const std::shared_ptr<Lookup>& lookup, const WinsockResolver& resolve,
               const std::string& host, std::uint16_t port) {
  WinsockAddresses result = resolve(host, port);
  std::lock_guard lock(lookup->mutex);
  lookup->result = std::move(result);
  SetEvent(lookup->done);
}

}  // namespace

WinsockAddresses ResolveWinsockHost(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  WinsockAddresses result;
  result.error = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (result.error != 0) return result;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    // An address too large for sockaddr_storage is skipped rather than copied past the buffer.
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    WinsockAddress address;
    std::memcpy(&address.storage, ai->ai_addr, ai->ai_addrlen);
    address.length = static_cast<int>(ai->ai_addrlen);
    result.addresses.push_back(address);
  }
  freeaddrinfo(found);
  // A lookup that succeeds with no usable address is reported as host not found, so callers see a
  // nonzero error whenever the list is empty.
  if (result.addresses.empty()) result.error = WSAHOST_NOT_FOUND;
  return result;
}

WinsockNutTransport::WinsockNutTransport() : WinsockNutTransport(ResolveWinsockHost) {}

WinsockNutTransport::WinsockNutTransport(WinsockResolver resolve) : m_resolve(std::move(resolve)) {
  WSADATA data{};
  // Only a successful start is undone in the destructor; Connect refuses to run when this, the
  // wake event or the socket event failed.
  m_started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  m_wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_socketEvent = WSACreateEvent();
}

WinsockNutTransport::~WinsockNutTransport() {
  Disconnect();
  if (m_socketEvent != WSA_INVALID_EVENT) WSACloseEvent(m_socketEvent);
  if (m_wake != nullptr) CloseHandle(m_wake);
  if (m_started) WSACleanup();
}

NetResult WinsockNutTransport::Fail(const std::string& what, int error) {
  m_lastError = what + " (error " + std::to_string(error) + ")";
  return NetResult::Failed;
}

NetResult WinsockNutTransport::Wait(HANDLE handle, std::chrono::milliseconds timeout) {
  const HANDLE handles[2] = {m_wake, handle};
  const DWORD rc = WaitForMultipleObjects(2, handles, FALSE, Millis(timeout));
  // m_wake comes first in the array, so when both are signalled the interrupt wins.
  if (rc == WAIT_OBJECT_0) return NetResult::Interrupted;
  if (rc == WAIT_OBJECT_0 + 1) return NetResult::Ok;
  if (rc == WAIT_TIMEOUT) return NetResult::TimedOut;
  return Fail("waiting", static_cast<int>(GetLastError()));
}

NetResult WinsockNutTransport::WaitSocket(long events, std::chrono::milliseconds timeout) {
  if (WSAEventSelect(m_socket, m_socketEvent, events) != 0)
    return Fail("WSAEventSelect", WSAGetLastError());
  const NetResult r = Wait(m_socketEvent, timeout);
  WSANETWORKEVENTS happened{};
  // Enumerated even after a timeout or interrupt, so the event is reset and no stale signal
  // satisfies the next wait.
  WSAEnumNetworkEvents(m_socket, m_socketEvent, &happened);  // also resets the event
  if (r != NetResult::Ok) return r;
  // Only a connect error is turned into a failure; FD_CLOSE returns Ok, and the following send or
  // recv reports the closed socket.
  if ((happened.lNetworkEvents & FD_CONNECT) && happened.iErrorCode[FD_CONNECT_BIT] != 0)
    return Fail("connect", happened.iErrorCode[FD_CONNECT_BIT]);
  return NetResult::Ok;
}

NetResult WinsockNutTransport::Connect(const std::string& host, std::uint16_t port,
                                       std::chrono::milliseconds timeout) {
  // Any earlier socket is closed first, so each Connect starts from no connection.
  Disconnect();
  if (!m_started || m_wake == nullptr || m_socketEvent == WSA_INVALID_EVENT)
    return Fail("Winsock is not available", static_cast<int>(GetLastError()));
  const Clock::time_point deadline = Clock::now() + timeout;

  auto lookup = std::make_shared<Lookup>();
  lookup->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (lookup->done == nullptr) return Fail("CreateEvent", static_cast<int>(GetLastError()));
  try {
    // Detached: Connect may return before the lookup ends, and the helper then frees the Lookup on
    // its own.
    std::thread(RunLookup, lookup, m_resolve, host, port).detach();
  } catch (const std::system_error& e) {
    return Fail("cannot start the name lookup", e.code().value());
  }
  const NetResult looked = Wait(lookup->done, Left(deadline));
  if (looked != NetResult::Ok) return looked;

  WinsockAddresses found;
  {
    std::lock_guard lock(lookup->mutex);
    found = std::move(lookup->result);
  }
  if (found.error != 0) return Fail("name lookup of " + host, found.error);
  // Stays host not found only if no address was tried, which the empty-list check makes
  // unreachable in practice.
  int lastError = WSAHOST_NOT_FOUND;
  bool timedOut = false;
  bool failed = false;
  const std::size_t count = found.addresses.size();
  // Every address gets its share of the time left, so that one that drops
  // packets cannot spend the whole deadline while the next one would serve.
  for (std::size_t index = 0; index < count; ++index) {
    const WinsockAddress& address = found.addresses[index];
    // The time left is split over the addresses still untried: 9 s left with 3 addresses gives the
    // first 3 s; if it fails after 1 s, the next gets 8 s / 2 = 4 s.
    const Clock::time_point until =
        Clock::now() + Left(deadline) / static_cast<int>(count - index);
    SOCKET s = WSASocketW(address.storage.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
      lastError = WSAGetLastError();
      failed = true;
      continue;
    }
    // Stored before connecting so that WaitSocket and Disconnect act on this socket.
    m_socket = s;
    u_long nonBlocking = 1;
    // Non-blocking, so connect returns WSAEWOULDBLOCK at once and the wait stays interruptible.
    ioctlsocket(s, FIONBIO, &nonBlocking);
    if (connect(s, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0)
      return NetResult::Ok;
    lastError = WSAGetLastError();
    if (lastError == WSAEWOULDBLOCK) {
      const NetResult r = WaitSocket(FD_CONNECT, Left(until));
      if (r == NetResult::Ok) return NetResult::Ok;
      if (r == NetResult::Interrupted) {
        Disconnect();
        return r;
      }
      if (r == NetResult::TimedOut) timedOut = true;
      else failed = true;
    } else {
      failed = true;
    }
    Disconnect();
  }
  // TimedOut only when every attempted address timed out; any other failure makes the result
  // Failed with the last error.
  if (timedOut && !failed) {
    m_lastError = "connect timed out";
    return NetResult::TimedOut;
  }
  return Fail("connect to " + host, lastError);
}

NetResult WinsockNutTransport::Send(std::string_view data, std::chrono::milliseconds timeout) {
  if (m_socket == INVALID_SOCKET) return Fail("not connected", 0);
  const Clock::time_point deadline = Clock::now() + timeout;
  while (!data.empty()) {
    const int n = send(m_socket, data.data(), static_cast<int>(data.size()), 0);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    const int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK) return Fail("send", error);
    // The deadline covers the whole buffer, not each partial send.
    const NetResult r = WaitSocket(FD_WRITE | FD_CLOSE, Left(deadline));
    if (r != NetResult::Ok) return r;
  }
  return NetResult::Ok;
}

NetResult WinsockNutTransport::Receive(char* buffer, std::size_t size, std::size_t& got,
                                       std::chrono::milliseconds timeout) {
  got = 0;
  if (m_socket == INVALID_SOCKET) return Fail("not connected", 0);
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    // Asked first, so that nothing waits for a notice about bytes already there.
    if (WaitForSingleObject(m_wake, 0) == WAIT_OBJECT_0) return NetResult::Interrupted;
    // At most 64 KiB per call, which keeps the size within an int.
    const int n = recv(m_socket, buffer, static_cast<int>(std::min<std::size_t>(size, 0x10000)), 0);
    if (n > 0) {
      got = static_cast<std::size_t>(n);
      return NetResult::Ok;
    }
    // A zero return means the peer closed the connection.
    if (n == 0) return NetResult::Closed;
    const int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK) return Fail("recv", error);
    const NetResult r = WaitSocket(FD_READ | FD_CLOSE, Left(deadline));
    if (r != NetResult::Ok) return r;
  }
}

void WinsockNutTransport::Disconnect() {
  if (m_socket == INVALID_SOCKET) return;
  closesocket(std::exchange(m_socket, INVALID_SOCKET));
  // Clears a signal left by the closed socket, so the next connection's first wait does not return
  // early.
  if (m_socketEvent != WSA_INVALID_EVENT) WSAResetEvent(m_socketEvent);
}

void WinsockNutTransport::Interrupt() {
  if (m_wake != nullptr) SetEvent(m_wake);
}

// Must follow an Interrupt before the transport is used again, since every Wait returns
// Interrupted while m_wake is set.
void WinsockNutTransport::Rearm() {
  if (m_wake != nullptr) ResetEvent(m_wake);
}

}  // namespace veltora::win32
