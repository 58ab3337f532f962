/*
 * Handles the text of the settings file: blanks, ASCII-only case folding, hexadecimal digits,
 * quoted texts with two escapes, and conversion between the file's UTF-8 and UTF-16 names and
 * REG_SZ bytes. The strict conversions refuse control characters other than tab, so a name or
 * value can never add a line or hide a NUL. FileBody alone decodes lossily.
 */
#include "settings/linux/reg_file_text.h"

#include <algorithm>

#include "base/utf8.h"

namespace veltora::reg_file {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Tab is allowed, but CR, LF and NUL would break the line structure of the file.
bool IsControl(char32_t c) { return c < 0x20 && c != '\t'; }

// Only a–z are folded, so u"Ports" equals u"PORTS", while non-ASCII letters must match exactly.
char16_t FoldAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

}  // namespace

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    // Only s is folded, so prefix must already be lower case: "HEX(2):" starts with "hex(", but
    // never with "HEX(".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHex32(std::string_view s, std::uint32_t& v) {
  // Nine or more digits would overflow 32 bits; "0000012c" gives 300.
  if (s.empty() || s.size() > 8) return false;
  v = 0;
  for (char c : s) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  return true;
}

bool ParseQuoted(std::string_view s, std::string& text, std::size_t& pos) {
  text.clear();
  if (s.empty() || s[0] != '"') return false;
  for (std::size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      pos = i + 1;
      return true;
    }
    if (c == '\\') {
      // Any other escape, or a backslash at the end, fails the whole text: "a\n" is refused rather
      // than read as a and n.
      if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) return false;
      text.push_back(s[++i]);
    } else {
      text.push_back(c);
    }
  }
  // With no closing quote the result is false and pos is left unchanged.
  return false;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::optional<Text> FileText(std::string_view utf8) {
  auto text = Utf8ToUtf16(utf8);
  // A failed decode passes through as nullopt; here only a decoded text holding a control
  // character is refused.
  if (text && std::any_of(text->begin(), text->end(), IsControl)) return std::nullopt;
  return text;
}

bool FileTextUtf8(std::u16string_view text, std::string& utf8) {
  if (std::any_of(text.begin(), text.end(), IsControl)) return false;
  auto converted = Utf16ToUtf8(text);
  if (!converted) return false;
  utf8 = std::move(*converted);
  return true;
}

bool ValidKeyText(const Text& text) {
  std::string utf8;
  return FileTextUtf8(text, utf8);
}

bool CleanText(const std::vector<std::uint8_t>& bytes, std::string& utf8) {
  // The terminator alone needs 2 bytes, so "00 00" is an empty text; an odd count cannot be
  // UTF-16.
  if (bytes.size() < 2 || bytes.size() % 2 != 0) return false;
  std::u16string units;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    // Bytes are read little-endian, low byte first.
    units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  // Only the last unit may be NUL; a NUL inside the text is a control character and fails in
  // FileTextUtf8.
  if (units.back() != 0) return false;
  units.pop_back();
  return FileTextUtf8(units, utf8);
}

std::string_view FileBody(std::string_view bytes, std::string& decoded) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    // The i + 1 bound drops an odd trailing byte.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    decoded = Utf16ToUtf8Lossy(units);
    return decoded;
  }
  // After a UTF-8 byte order mark, or with no mark at all, the bytes are returned as they are.
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return bytes;
}

}  // namespace veltora::reg_file
