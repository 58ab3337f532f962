// The port channel as the service watches it: every call goes on to the
// real channel; the name and outcome of the last Open are kept, so the
// service can say which port failed and why.
#pragma once

#include "serial/serial_channel.h"

namespace veltora {

class ObservedChannel : public ISerialChannel {
 public:
  explicit ObservedChannel(ISerialChannel& inner) : m_inner(inner) {}

  ErrorCode Open(const Text& port, std::uint32_t messageId, std::intptr_t lParam,
                 std::uint32_t inQueue, std::uint32_t outQueue) override {
    m_port = port;
    m_openResult = m_inner.Open(port, messageId, lParam, inQueue, outQueue);
    return m_openResult;
  }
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

  const Text& Port() const { return m_port; }
  ErrorCode OpenResult() const { return m_openResult; }

 private:
  ISerialChannel& m_inner;
  Text m_port;
  ErrorCode m_openResult = kErrorSuccess;
};

}  // namespace veltora
