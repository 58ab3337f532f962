// One TCP connection to a NUT server, as the nut:// channel's worker uses it.
// Each platform provides it over its own sockets.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veltora {

enum class NetResult {
  Ok,
  Failed,       // name not found, refused, reset, ...: LastError() says which
  TimedOut,
  Closed,       // the peer ended the connection
  Interrupted,  // Interrupt() was called
};

class INutTransport {
 public:
  virtual ~INutTransport() = default;
  // Everything but Interrupt is called by the worker alone.

  // Looks the host up and connects to the first of its addresses that
  // answers, all within timeout: each address in turn gets its share of the
  // time left, so one that drops packets cannot keep the next from being
  // tried. The lookup must not hold up Interrupt.
  virtual NetResult Connect(const std::string& host, std::uint16_t port,
                            std::chrono::milliseconds timeout) = 0;
  virtual NetResult Send(std::string_view data, std::chrono::milliseconds timeout) = 0;
  // Waits up to timeout for bytes; Ok with got > 0 when some arrived.
  virtual NetResult Receive(char* buffer, std::size_t size, std::size_t& got,
                            std::chrono::milliseconds timeout) = 0;
  virtual void Disconnect() = 0;
  // From any thread: the current and every later call returns Interrupted
  // at once, until Rearm.
  virtual void Interrupt() = 0;
  virtual void Rearm() = 0;
  // Why the latest call failed, for the log.
  virtual std::string LastError() const = 0;
};

}  // namespace veltora
