// The texts of the settings file: blanks, names compared without regard to
// case, quoted texts, hexadecimal digits, the characters a name or a REG_SZ
// may carry, and the file's encodings (UTF-8, or UTF-16LE as regedit writes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/system_codes.h"

namespace veltora::reg_file {

std::string_view TrimLeft(std::string_view s);
// Also drops carriage returns at the end.
std::string_view TrimRight(std::string_view s);
std::string_view Trim(std::string_view s);

// ASCII letters only, as the registry compares key paths and value names.
bool EqualNoCase(std::u16string_view a, std::u16string_view b);
// prefix in lower case.
bool StartsWithNoCase(std::string_view s, std::string_view prefix);

int HexDigit(char c);
// 1 to 8 hexadecimal digits, nothing else.
bool ParseHex32(std::string_view s, std::uint32_t& v);

// A quoted text at s[0] with the escapes \\ and \" only. On success pos is
// just past the closing quote.
bool ParseQuoted(std::string_view s, std::string& text, std::size_t& pos);
std::string Quote(std::string_view text);

// A name or text of the file as UTF-16: strict UTF-8 without control
// characters (other than tab), which would break the line structure of the
// file or hide a NUL inside a name.
std::optional<Text> FileText(std::string_view utf8);
// The reverse, as strict: false on a lone surrogate or a control character.
bool FileTextUtf8(std::u16string_view text, std::string& utf8);
// Whether a key path or value name can be written into the file.
bool ValidKeyText(const Text& text);
// A REG_SZ that can be written as "text": NUL-terminated UTF-16 with no other
// NUL, no lone surrogate and no control character.
bool CleanText(const std::vector<std::uint8_t>& bytes, std::string& utf8);

// The file's lines as UTF-8: a UTF-8 byte order mark is skipped; with a
// UTF-16LE one the rest is decoded into `decoded`, a bad character spoiling
// only itself.
std::string_view FileBody(std::string_view bytes, std::string& decoded);

}  // namespace veltora::reg_file
