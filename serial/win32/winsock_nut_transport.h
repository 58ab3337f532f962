// The nut:// channel's connection over Winsock. The name lookup runs on a
// helper thread of its own; connect, send and receive are non-blocking and
// wait on the socket's event beside an event that Interrupt sets. A host of
// several addresses has each tried in turn, each with its share of the
// connect deadline.
#pragma once

#include "base/win32/win32_api.h"

#include <winsock2.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "serial/nut_transport.h"

namespace veltora::win32 {

struct WinsockAddress {
  sockaddr_storage storage{};
  int length = 0;
};
// The addresses of a host, in the order to try them, or the lookup's error.
struct WinsockAddresses {
  std::vector<WinsockAddress> addresses;
  int error = 0;
};
using WinsockResolver =
    std::function<WinsockAddresses(const std::string& host, std::uint16_t port)>;

// The system's resolver (getaddrinfo), TCP addresses of every family.
WinsockAddresses ResolveWinsockHost(const std::string& host, std::uint16_t port);

class WinsockNutTransport : public INutTransport {
 public:
  WinsockNutTransport();
  // With another resolver, for tests that need a host of several addresses.
  explicit WinsockNutTransport(WinsockResolver resolve);
  ~WinsockNutTransport() override;
  WinsockNutTransport(const WinsockNutTransport&) = delete;
  WinsockNutTransport& operator=(const WinsockNutTransport&) = delete;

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
  // Waits for the handle beside the wake event: Ok, TimedOut or Interrupted.
  NetResult Wait(HANDLE handle, std::chrono::milliseconds timeout);
  // Arms the socket's event for these network events and waits for them.
  NetResult WaitSocket(long events, std::chrono::milliseconds timeout);
  NetResult Fail(const std::string& what, int error);

  bool m_started = false;  // WSAStartup succeeded
  HANDLE m_wake = nullptr;
  WSAEVENT m_socketEvent = WSA_INVALID_EVENT;
  SOCKET m_socket = INVALID_SOCKET;
  WinsockResolver m_resolve;
  std::string m_lastError;
};

}  // namespace veltora::win32
