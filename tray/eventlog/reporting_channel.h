// The port channel with a record: every call goes on to the real channel;
// each Open becomes an event, port opened (with what it reaches) or not
// opened and why. A port that keeps failing the same way (retried every few
// seconds) is reported once, and again when it opens.
#pragma once

#include "serial/serial_channel.h"
#include "tray/eventlog/event_log.h"

namespace veltora::win32 {

class ReportingChannel : public ISerialChannel {
 public:
  ReportingChannel(ISerialChannel& inner, EventLog& log) : m_inner(inner), m_log(log) {}

  ErrorCode Open(const Text& port, std::uint32_t messageId, std::intptr_t lParam,
                 std::uint32_t inQueue, std::uint32_t outQueue) override;
  ErrorCode SetLineFormat(std::uint32_t baud, std::uint8_t dataBits, std::uint8_t parity,
                          std::uint8_t stopBits) override {
    return m_inner.SetLineFormat(baud, dataBits, parity, stopBits);
  }
  ErrorCode SetFlowControl(std::uint32_t handshake) override { return m_inner.SetFlowControl(handshake); }
  ErrorCode Read(std::uint8_t* buffer, std::uint32_t len, std::uint32_t& read,
                 std::uint32_t timeoutMs) override {
    return m_inner.Read(buffer, len, read, timeoutMs);
  }
  ErrorCode Purge() override { return m_inner.Purge(); }
  ErrorCode Close() override { return m_inner.Close(); }
  bool IsOpen() const override { return m_inner.IsOpen(); }

  // The port name of the latest Open.
  const Text& Port() const { return m_port; }
  // The next failure is reported even if it repeats the last one (new
  // settings were read).
  void ForgetFailure() { m_failing = false; }

 private:
  ISerialChannel& m_inner;
  EventLog& m_log;
  Text m_port;
  bool m_failing = false;
  Text m_failedPort;
  ErrorCode m_failure = kErrorSuccess;
};

}  // namespace veltora::win32
