#include "settings/linux/reg_file_format.h"

#include <cstdio>
#include <cstring>

#include "base/utf8.h"
#include "settings/linux/reg_file_text.h"

namespace veltora {

using namespace reg_file;

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

// The section path names a subkey of the key, which makes the key exist too.
bool IsBelow(const RegFileSection& s, const Text& path) {
  return s.path.size() > path.size() + 1 && s.path[path.size()] == u'\\' &&
         EqualNoCase(std::u16string_view(s.path).substr(0, path.size()), path);
}

// "aa,bb,cc": two hex digits per byte, blanks allowed around them.
bool ParseHexList(std::string_view s, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  if (Trim(s).empty()) return true;
  while (true) {
    const std::size_t comma = s.find(',');
    const std::string_view token = Trim(s.substr(0, comma));
    if (token.size() != 2) return false;
    const int hi = HexDigit(token[0]);
    const int lo = HexDigit(token[1]);
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    if (comma == std::string_view::npos) return true;
    s.remove_prefix(comma + 1);
  }
}

bool ParseData(std::string_view data, RegValueData& value) {
  data = TrimRight(data);
  if (StartsWithNoCase(data, "dword:")) {
    std::uint32_t v = 0;
    if (!ParseHex32(data.substr(6), v)) return false;
    value.type = kRegDword;
    value.bytes = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                   static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    return true;
  }
  if (StartsWithNoCase(data, "hex:")) {
    value.type = kRegBinary;
    return ParseHexList(data.substr(4), value.bytes);
  }
  if (StartsWithNoCase(data, "hex(")) {
    const std::size_t close = data.find("):");
    if (close == std::string_view::npos || !ParseHex32(data.substr(4, close - 4), value.type)) {
      return false;
    }
    return ParseHexList(data.substr(close + 2), value.bytes);
  }
  if (!data.empty() && data[0] == '"') {
    std::string text;
    std::size_t end = 0;
    if (!ParseQuoted(data, text, end) || end != data.size()) return false;
    const auto wide = FileText(text);
    if (!wide) return false;
    value.type = kRegSz;
    value.bytes.clear();
    for (char16_t c : *wide) {
      value.bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
      value.bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    value.bytes.push_back(0);
    value.bytes.push_back(0);
    return true;
  }
  return false;
}

// One value starting at lines[i]; returns the number of lines it took.
std::size_t ParseValue(const std::vector<std::string_view>& lines, std::size_t i,
                       RegFileEntry& e) {
  std::size_t used = 1;
  e.raw.assign(lines[i]);
  const std::string_view s = TrimLeft(TrimRight(lines[i]));
  std::size_t pos = 0;
  if (!s.empty() && s[0] == '@') {
    e.name.clear();
    e.hasName = true;
    pos = 1;
  } else {
    std::string name;
    if (!ParseQuoted(s, name, pos)) return used;
    auto wide = FileText(name);
    if (!wide) return used;
    e.name = std::move(*wide);
    e.hasName = true;
  }
  std::string_view rest = TrimLeft(s.substr(pos));
  if (rest.empty() || rest[0] != '=') return used;
  rest = TrimLeft(rest.substr(1));
  if (!StartsWithNoCase(rest, "hex")) {
    e.valid = rest != "-" && ParseData(rest, e.value);
    return used;
  }
  // Hex lists continue over lines that end in a backslash, up to a blank
  // line: blank lines are not kept inside a key, so a list cut short before
  // one must end there to read the same once the file has been saved.
  std::string joined(rest);
  while (!joined.empty() && joined.back() == '\\' && i + used < lines.size() &&
         !Trim(lines[i + used]).empty()) {
    joined.pop_back();
    const std::string_view next = lines[i + used];
    e.raw.push_back('\n');
    e.raw.append(next);
    joined.append(Trim(next));
    ++used;
  }
  e.valid = ParseData(joined, e.value);
  return used;
}

std::string FormatValue(const RegFileEntry& e) {
  std::string line;
  if (e.name.empty()) {
    line = "@";
  } else {
    line = Quote(Utf16ToUtf8Lossy(e.name));
  }
  line += '=';
  const auto& b = e.value.bytes;
  std::string text;
  if (e.value.type == kRegSz && CleanText(b, text)) return line + Quote(text);
  char buf[32];
  if (e.value.type == kRegDword && b.size() == 4) {
    const std::uint32_t v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    std::snprintf(buf, sizeof buf, "dword:%08x", v);
    return line + buf;
  }
  if (e.value.type == kRegBinary) {
    line += "hex:";
  } else {
    std::snprintf(buf, sizeof buf, "hex(%x):", e.value.type);
    line += buf;
  }
  // Wrapped like a registry export: lines under 80 columns, continued with a
  // backslash and indented by two blanks.
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x%s", b[i], i + 1 < b.size() ? "," : "");
    if (i > 0 && line.size() + std::strlen(buf) > 77) {
      out += line + "\\\n";
      line = "  ";
    }
    line += buf;
  }
  return out + line;
}

}  // namespace

// The section path names the key itself.
bool IsKey(const RegFileSection& s, const Text& path) { return EqualNoCase(s.path, path); }

bool KeyExists(const RegFileContents& c, const Text& path) {
  for (const auto& s : c.sections) {
    if (IsKey(s, path) || IsBelow(s, path)) return true;
  }
  return false;
}

RegFileSection& AddSection(RegFileContents& c, const Text& path) {
  auto at = c.sections.end();
  for (auto it = c.sections.begin(); it != c.sections.end(); ++it) {
    if (IsBelow(*it, path)) {
      at = it;
      break;
    }
  }
  RegFileSection s;
  s.path = path;
  return *c.sections.insert(at, std::move(s));
}

bool ParseRegFile(std::string_view bytes, RegFileContents& out) {
  out = RegFileContents{};
  std::string decoded;
  bytes = FileBody(bytes, decoded);

  std::vector<std::string_view> lines;
  while (!bytes.empty()) {
    const std::size_t nl = bytes.find('\n');
    std::string_view line = bytes.substr(0, nl);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    bytes.remove_prefix(nl + 1);
  }

  std::size_t i = 0;
  while (i < lines.size() && Trim(lines[i]).empty()) ++i;
  if (i == lines.size()) return true;  // empty: a hive without keys
  if (TrimRight(lines[i]) != kHeader) return false;
  ++i;

  RegFileSection* section = nullptr;
  while (i < lines.size()) {
    const std::string_view line = lines[i];
    const std::string_view t = Trim(line);
    if (t.empty()) {
      ++i;
      continue;
    }
    if (t[0] == '[') {
      // A key we cannot name ([-key] deletions, broken brackets) still opens
      // a section, so its values are not taken for the previous key's.
      RegFileSection s;
      s.rawHeader.assign(line);
      if (t.size() >= 3 && t.back() == ']' && t[1] != '-') {
        if (auto path = FileText(t.substr(1, t.size() - 2))) s.path = std::move(*path);
      }
      out.sections.push_back(std::move(s));
      section = &out.sections.back();
      ++i;
      continue;
    }
    if (section == nullptr) {
      out.preamble.emplace_back(line);
      ++i;
      continue;
    }
    RegFileEntry e;
    i += ParseValue(lines, i, e);
    section->entries.push_back(std::move(e));
  }
  return true;
}

std::string SerializeRegFile(const RegFileContents& contents) {
  std::string out(kHeader);
  out += "\n\n";
  for (const auto& line : contents.preamble) out += line + "\n";
  if (!contents.preamble.empty()) out += "\n";
  for (const auto& s : contents.sections) {
    if (!s.rawHeader.empty()) {
      out += s.rawHeader;
    } else {
      out += "[" + Utf16ToUtf8Lossy(s.path) + "]";
    }
    out += "\n";
    for (const auto& e : s.entries) {
      out += (e.raw.empty() ? FormatValue(e) : e.raw) + "\n";
      // A list cut short by a blank line keeps its blank line, so the next
      // line is not read as its continuation.
      if (!e.raw.empty() && TrimRight(e.raw).ends_with('\\')) out += "\n";
    }
    out += "\n";
  }
  return out;
}

bool FindValue(const RegFileContents& contents, const Text& keyPath, const Text& name,
               RegValueData& value) {
  const RegFileEntry* last = nullptr;
  for (const auto& s : contents.sections) {
    if (!IsKey(s, keyPath)) continue;
    for (const auto& e : s.entries) {
      if (e.hasName && EqualNoCase(e.name, name)) last = &e;
    }
  }
  if (last == nullptr || !last->valid) return false;
  value = last->value;
  return true;
}

}  // namespace veltora
