#include "serial/port_dispatch_channel.h"

#include "base/utf8.h"
#include "serial/nut_status.h"

namespace veltora {

namespace {

bool IsNutText(const Text& text) {
  // Text that does not convert to UTF-8 never counts as a nut address.
  const std::optional<std::string> utf8 = Utf16ToUtf8(text);
  return utf8 && IsNutUrl(*utf8);
}

}  // namespace

std::optional<Text> NutAddressForPort(const Text& port, const PortMapping& mapping) {
  if (IsNutText(port)) return port;
  if (!mapping) return std::nullopt;
  std::optional<Text> mapped = mapping(port);
  if (mapped && IsNutText(*mapped)) return mapped;
  return std::nullopt;
}

ErrorCode PortDispatchChannel::Open(const Text& port, std::uint32_t messageId,
                                    std::intptr_t lParam, std::uint32_t inQueue,
                                    std::uint32_t outQueue) {
  if (IsOpen()) return kErrorAlreadyInitialized;
  m_lastPort = port;
  // Cleared so that a serial open does not keep the address of an earlier nut open.
  m_lastNutAddress.clear();
  if (const std::optional<Text> address = NutAddressForPort(port, m_mapping)) {
    // Set before Open, so calls after a failed Open still reach this channel.
    m_active = &m_nut;
    m_lastNutAddress = *address;
    return m_nut.Open(*address, messageId, lParam, inQueue, outQueue);
  }
  m_active = &m_serial;
  return m_serial.Open(port, messageId, lParam, inQueue, outQueue);
}

ErrorCode PortDispatchChannel::SetLineFormat(std::uint32_t baud, std::uint8_t dataBits,
                                             std::uint8_t parity, std::uint8_t stopBits) {
  if (m_active == nullptr) return kErrorInvalidHandle;
  return m_active->SetLineFormat(baud, dataBits, parity, stopBits);
}

ErrorCode PortDispatchChannel::SetFlowControl(std::uint32_t handshake) {
  if (m_active == nullptr) return kErrorInvalidHandle;
  return m_active->SetFlowControl(handshake);
}

ErrorCode PortDispatchChannel::Read(std::uint8_t* buffer, std::uint32_t len, std::uint32_t& read,
                                    std::uint32_t timeoutMs) {
  // Zeroed before the handle check, so the caller reads zero even on kErrorInvalidHandle.
  read = 0;
  if (m_active == nullptr) return kErrorInvalidHandle;
  return m_active->Read(buffer, len, read, timeoutMs);
}

ErrorCode PortDispatchChannel::Purge() {
  if (m_active == nullptr) return kErrorInvalidHandle;
  return m_active->Purge();
}

ErrorCode PortDispatchChannel::Close() {
  if (m_active == nullptr) return kErrorSuccess;
  return m_active->Close();
}

}  // namespace veltora
