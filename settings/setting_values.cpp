/*
 * Reads and writes typed settings through IRegistry. Strings are converted between Text and
 * NUL-terminated UTF-16LE bytes, and DWORDs are stored as four little-endian bytes. A read returns
 * nullopt for a value that is missing, of another type or malformed, which the caller can tell
 * apart from a real value.
 */
#include "settings/setting_values.h"

#include <array>
#include <vector>

namespace veltora {

namespace {

// Room for a port name of 255 characters and its terminator.
constexpr std::uint32_t kPortBufferChars = 256;
// 512 bytes: 256 UTF-16 units of 2 bytes each.
constexpr std::uint32_t kPortBufferBytes = kPortBufferChars * 2;

}  // namespace

std::optional<Text> QueryPortName(IRegistry& registry, RegHandle key) {
  std::array<std::uint8_t, kPortBufferBytes> buffer{};
  std::uint32_t type = 0;
  // A longer value fails with kErrorMoreData and reads as missing.
  std::uint32_t size = kPortBufferBytes;
  const ErrorCode result = registry.QueryValue(key, kValueComPort, type, buffer.data(), size);
  if (result != kErrorSuccess) return std::nullopt;
  // A REG_EXPAND_SZ is taken as a plain string; nothing is expanded.
  if (type != kRegSz && type != kRegExpandSz) return std::nullopt;
  if (size > kPortBufferBytes || size % 2 != 0) return std::nullopt;
  // A value of zero bytes reads as an empty name, not as missing.
  if (size == 0) return Text();
  // The last unit must be NUL. For example, 10 bytes holding C, O, M, 1 and NUL give "COM1".
  if (buffer[size - 2] != 0 || buffer[size - 1] != 0) return std::nullopt;
  Text name;
  for (std::uint32_t i = 0; i + 1 < size; i += 2) {
    const auto c = static_cast<char16_t>(buffer[i] | (buffer[i + 1] << 8));
    if (c == 0) break;
    name.push_back(c);
  }
  return name;
}

std::optional<std::uint32_t> QueryDword(IRegistry& registry, RegHandle key, const char16_t* name) {
  std::array<std::uint8_t, 4> buffer{};
  std::uint32_t type = 0;
  std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
  const ErrorCode result = registry.QueryValue(key, name, type, buffer.data(), size);
  // A shorter DWORD fails the size check; a longer one has already failed with kErrorMoreData.
  if (result != kErrorSuccess || type != kRegDword || size != buffer.size()) return std::nullopt;
  return static_cast<std::uint32_t>(buffer[0]) | (static_cast<std::uint32_t>(buffer[1]) << 8) |
         (static_cast<std::uint32_t>(buffer[2]) << 16) |
         (static_cast<std::uint32_t>(buffer[3]) << 24);
}

bool WriteString(IRegistry& registry, RegHandle key, const Text& name, const Text& value) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve((value.size() + 1) * 2);
  for (char16_t c : value) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFFu));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  // The terminator is stored too, so "COM1" is written as 10 bytes.
  bytes.push_back(0);
  bytes.push_back(0);
  return registry.SetValue(key, name, kRegSz, bytes.data(),
                           static_cast<std::uint32_t>(bytes.size())) == kErrorSuccess;
}

bool WriteDword(IRegistry& registry, RegHandle key, const char16_t* name, std::uint32_t value) {
  const std::array<std::uint8_t, 4> bytes = {
      static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return registry.SetValue(key, name, kRegDword, bytes.data(),
                           static_cast<std::uint32_t>(bytes.size())) == kErrorSuccess;
}

}  // namespace veltora
