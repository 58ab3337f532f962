// The nut:// channel's connection over Winsock. The name lookup runs on a
// helper thread of its own; connect, send and receive are non-blocking and
// wait on the socket's event beside an event that Interrupt sets.
#pragma once

#include "base/win32/win32_api.h"

#include <winsock2.h>

#include <string>

#include "serial/nut_transport.h"

namespace veltora::win32 {

class WinsockNutTransport : public INutTransport {
 public:
  WinsockNutTransport();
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
  std::string m_lastError;
};

}  // namespace veltora::win32
