// The dialog's serial channel member: forwards to the platform channel and
// closes it when the dialog goes.
#pragma once

#include "serial/serial_channel.h"

namespace veltora {

// Holds a reference, not ownership: the channel must outlive this member.
class CSerialMFC {
 public:
  explicit CSerialMFC(ISerialChannel& channel) : m_channel(channel) {}
  ~CSerialMFC() {
    // Closes only a channel that reports open, so one already closed is left alone.
    if (m_channel.IsOpen()) m_channel.Close();
  }
  // Not copyable, so two members cannot both close the same channel.
  CSerialMFC(const CSerialMFC&) = delete;
  CSerialMFC& operator=(const CSerialMFC&) = delete;

  // The defaults follow the interface: messageId 0 selects WM_SERIAL_NOTIFY, and queue sizes 0
  // keep the driver's.
  ErrorCode Open(const Text& port, std::uint32_t messageId = 0, std::intptr_t lParam = 0,
                 std::uint32_t inQueue = 0, std::uint32_t outQueue = 0) {
    return m_channel.Open(port, messageId, lParam, inQueue, outQueue);
  }
  ErrorCode SetLineFormat(std::uint32_t baud, std::uint8_t dataBits, std::uint8_t parity,
                          std::uint8_t stopBits) {
    return m_channel.SetLineFormat(baud, dataBits, parity, stopBits);
  }
  ErrorCode SetFlowControl(std::uint32_t handshake) { return m_channel.SetFlowControl(handshake); }
  ErrorCode Read(std::uint8_t* buffer, std::uint32_t len, std::uint32_t& read,
                 std::uint32_t timeoutMs) {
    return m_channel.Read(buffer, len, read, timeoutMs);
  }
  ErrorCode Purge() { return m_channel.Purge(); }
  ErrorCode Close() { return m_channel.Close(); }
  PowerAlarm Alarm() const { return m_channel.Alarm(); }

 private:
  ISerialChannel& m_channel;
};

}  // namespace veltora
