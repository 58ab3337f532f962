// The nut:// channel's connection over POSIX sockets. The name lookup runs on
// a helper thread of its own, so that neither a slow resolver nor Close waits
// for it; connect, send and receive are non-blocking and wait in poll beside
// an eventfd that Interrupt raises. A host of several addresses has each
// tried in turn, each with its share of the connect deadline.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "serial/nut_transport.h"

namespace veltora {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// The addresses of a host, in the order to try them, or why there are none.
struct NutAddresses {
  std::vector<SocketAddress> addresses;
  std::string error;
};
using NutResolver = std::function<NutAddresses(const std::string& host, std::uint16_t port)>;

// The system's resolver (getaddrinfo), TCP addresses of every family.
NutAddresses ResolveNutHost(const std::string& host, std::uint16_t port);

class PosixNutTransport : public INutTransport {
 public:
  PosixNutTransport();
  // With another resolver, for tests that need a host of several addresses.
  explicit PosixNutTransport(NutResolver resolve);
  ~PosixNutTransport() override;
  PosixNutTransport(const PosixNutTransport&) = delete;
  PosixNutTransport& operator=(const PosixNutTransport&) = delete;

  NetResult Connect(const std::string& host, std::uint16_t port,
                    std::chrono::milliseconds timeout) override;
  NetResult Send(std::string_view data, std::chrono::milliseconds timeout) override;
  NetResult Receive(char* buffer, std::size_t size, std::size_t& got,
                    std::chrono::milliseconds timeout) override;
  void Disconnect() override;
  void Interrupt() override;
  void Rearm() override;
  std::string LastError() const override { return m_lastError; }

 private:
  // Waits for events on fd beside the wake fd; TimedOut, Interrupted or Ok.
  NetResult Wait(int fd, short events, std::chrono::milliseconds timeout);
  NetResult Fail(const std::string& why);
  // One address, until the deadline; TimedOut leaves m_lastError as it was.
  NetResult ConnectOne(const SocketAddress& address,
                       std::chrono::steady_clock::time_point deadline);

  int m_wakeFd = -1;
  int m_socket = -1;
  NutResolver m_resolve;
  std::string m_lastError;
};

}  // namespace veltora
