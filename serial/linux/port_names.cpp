/*
 * Maps the port name held in the settings to a /dev path. ComPortNumber turns "COMn" names into
 * /dev/ttyS numbers one lower. Any other name must already be a /dev/ path without dot components,
 * which IsDevicePath checks. MakePortResolver puts a case-insensitive table in front of the
 * default resolver.
 */
#include "serial/linux/port_names.h"

#include "base/utf8.h"

#include <cstdint>
#include <string_view>
#include <utility>

namespace veltora {

namespace {

// Folds only A to Z, so names are compared regardless of ASCII case alone.
char16_t LowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c; }

Text LowerAscii(const Text& text) {
  Text out = text;
  for (auto& c : out) c = LowerAscii(c);
  return out;
}

// "COMn" with n in 1..255, no sign, no leading zero.
std::optional<unsigned> ComPortNumber(const Text& name) {
  // A length of 4 to 6 leaves one to three digits after "com".
  if (name.size() < 4 || name.size() > 6) return std::nullopt;
  if (LowerAscii(name.substr(0, 3)) != u"com") return std::nullopt;
  // Rejects a leading zero, so "COM0" and "COM07" give nullopt.
  if (name[3] == u'0') return std::nullopt;
  unsigned n = 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (name[i] < u'0' || name[i] > u'9') return std::nullopt;
    n = n * 10 + unsigned(name[i] - u'0');
  }
  // "COM256" has valid digits but fails here.
  if (n < 1 || n > 255) return std::nullopt;
  return n;
}

}  // namespace

std::optional<std::string> PortNameToUtf8(const Text& name) {
  // A NUL would cut the path short where the system reads it.
  if (name.find(u'\0') != Text::npos) return std::nullopt;
  return Utf16ToUtf8(name);
}

bool IsDevicePath(const std::string& path) {
  static const std::string kDev = "/dev/";
  if (path.size() <= kDev.size() || path.compare(0, kDev.size(), kDev) != 0) return false;
  if (path.find('\0') != std::string::npos) return false;
  // A textual prefix check is only meaningful without dot components:
  // "/dev/../etc/passwd" starts with /dev/ too.
  std::size_t start = 1;
  // Walks each component between slashes. start <= size lets the last component be checked as
  // well: "/dev/ttyS0" passes, "/dev/./x" fails.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string_view part(path.data() + start, end - start);
    if (part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

std::optional<std::string> DefaultPortResolver(const Text& name) {
  // COM1 gives /dev/ttyS0 and COM255 gives /dev/ttyS254.
  if (auto n = ComPortNumber(name)) return "/dev/ttyS" + std::to_string(*n - 1);
  auto path = PortNameToUtf8(name);
  if (path && IsDevicePath(*path)) return path;
  return std::nullopt;
}

PortResolver MakePortResolver(std::map<Text, std::string> mapping) {
  std::map<Text, std::string> lowered;
  // When two keys differ only in case, emplace keeps the one that comes first in map order, e.g.
  // "COM1" before "com1".
  for (auto& [key, path] : mapping) lowered.emplace(LowerAscii(key), std::move(path));
  return [lowered = std::move(lowered)](const Text& name) -> std::optional<std::string> {
    auto it = lowered.find(LowerAscii(name));
    if (it == lowered.end()) return DefaultPortResolver(name);
    // A mapped path outside /dev/ gives nullopt instead of the default device for that name.
    if (IsDevicePath(it->second)) return it->second;
    return std::nullopt;
  };
}

}  // namespace veltora
