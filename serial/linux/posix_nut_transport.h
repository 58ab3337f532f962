// The nut:// channel's connection over POSIX sockets. The name lookup runs on
// a helper thread of its own, so that neither a slow resolver nor Close waits
// for it; connect, send and receive are non-blocking and wait in poll beside
// an eventfd that Interrupt raises.
#pragma once

#include <atomic>
#include <string>

#include "serial/nut_transport.h"

namespace veltora {

class PosixNutTransport : public INutTransport {
 public:
  PosixNutTransport();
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

  int m_wakeFd = -1;
  int m_socket = -1;
  std::string m_lastError;
};

}  // namespace veltora
