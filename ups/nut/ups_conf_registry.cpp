/*
 * A read-only IRegistry fed by three values from ups.conf. OpenKey hands out one fixed handle for
 * any subkey, and QueryValue answers by value name alone. CreateKey and SetValue are refused.
 * Values are laid out as registry data: a DWORD as four little-endian bytes and a string as
 * UTF-16LE with a two-byte terminator. A delay or abort rule that ups.conf did not give is
 * reported as not found, so the caller's fall-backs apply.
 */
#include "ups/nut/ups_conf_registry.h"

#include <cstring>
#include <vector>

#include "settings/reg_key_holder.h"

namespace veltora {

namespace {

// Follows the registry size protocol. With data null only the needed size is reported. With a
// buffer that is too small, size becomes the needed size and kErrorMoreData is returned with
// nothing copied. For example, "COM1" needs 10 bytes.
ErrorCode Give(const std::vector<std::uint8_t>& bytes, std::uint32_t valueType,
               std::uint32_t& type, std::uint8_t* data, std::uint32_t& size) {
  const auto needed = static_cast<std::uint32_t>(bytes.size());
  type = valueType;
  if (data != nullptr && size < needed) {
    size = needed;
    return kErrorMoreData;
  }
  if (data != nullptr) std::memcpy(data, bytes.data(), bytes.size());
  size = needed;
  return kErrorSuccess;
}

// Low byte first: 300 becomes 2C 01 00 00.
std::vector<std::uint8_t> Dword(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// Writes each UTF-16 unit low byte then high byte, so "A" becomes 41 00 00 00 with the terminator.
std::vector<std::uint8_t> String(const Text& text) {
  std::vector<std::uint8_t> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

}  // namespace

UpsConfRegistry::UpsConfRegistry(Text port, std::optional<std::uint32_t> shutdownDelay,
                                 std::optional<bool> abortOnMains)
    : m_port(std::move(port)), m_delay(shutdownDelay), m_abort(abortOnMains) {}

// Every subkey opens to the same handle, and QueryValue never looks at it.
ErrorCode UpsConfRegistry::OpenKey(const Text&, std::uint32_t, RegHandle& key) {
  key = kOnlyOurs;
  return kErrorSuccess;
}

ErrorCode UpsConfRegistry::CreateKey(const Text&, std::uint32_t, RegHandle& key) {
  key = 0;
  return kErrorAccessDenied;
}

ErrorCode UpsConfRegistry::QueryValue(RegHandle, const Text& name, std::uint32_t& type,
                                      std::uint8_t* data, std::uint32_t& size) {
  if (name == kValueComPort) return Give(String(m_port), kRegSz, type, data, size);
  if (name == kValueShutdownTime && m_delay) return Give(Dword(*m_delay), kRegDword, type, data, size);
  if (name == kValueShutdownStop && m_abort)
    return Give(Dword(*m_abort ? 1 : 0), kRegDword, type, data, size);
  return kErrorFileNotFound;
}

ErrorCode UpsConfRegistry::SetValue(RegHandle, const Text&, std::uint32_t, const std::uint8_t*,
                                    std::uint32_t) {
  return kErrorAccessDenied;
}

ErrorCode UpsConfRegistry::CloseKey(RegHandle) { return kErrorSuccess; }

}  // namespace veltora
