/*
 * Looks up a port name in the Ports key through IRegistry. It asks for the value's type and size
 * first, then reads that many bytes and decodes them as UTF-16LE up to the first NUL.
 */
#include "settings/port_map.h"

#include <cstdint>
#include <vector>

namespace veltora {

namespace {

// Values over 2 KiB (1024 UTF-16 units) are refused before any buffer is allocated.
constexpr std::uint32_t kMaxMappedBytes = 2 * 1024;

}  // namespace

std::optional<Text> ReadMappedPort(IRegistry& registry, const Text& port) {
  if (port.empty()) return std::nullopt;
  RegHandle key = 0;
  if (registry.OpenKey(kPortMapKeyPath, kKeyRead, key) != kErrorSuccess) return std::nullopt;
  std::optional<Text> mapped;
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  if (registry.QueryValue(key, port, type, nullptr, size) == kErrorSuccess && type == kRegSz &&
      size > 0 && size <= kMaxMappedBytes) {
    std::vector<std::uint8_t> bytes(size);
    if (registry.QueryValue(key, port, type, bytes.data(), size) == kErrorSuccess &&
        type == kRegSz) {
      Text text;
      for (std::size_t i = 0; i + 1 < size; i += 2) {
        const auto c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (c == u'\0') break;  // the terminating NUL, and whatever follows it
        text.push_back(c);
      }
      if (!text.empty()) mapped = std::move(text);
    }
  }
  // The key is closed on every path once the open has succeeded.
  registry.CloseKey(key);
  return mapped;
}

}  // namespace veltora
