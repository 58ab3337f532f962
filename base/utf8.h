// UTF-16 texts as UTF-8 bytes and back, for file names, device paths, files
// and log lines that the platform layers exchange with the system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/system_codes.h"

namespace veltora {

// Appends one code point (at most U+10FFFF) in UTF-8.
void AppendUtf8(char32_t codePoint, std::string& out);

// The text in UTF-8; nothing when it holds a lone surrogate.
std::optional<std::string> Utf16ToUtf8(std::u16string_view text);

// The text in UTF-8 with each lone surrogate as U+FFFD, for whole files and
// log lines, where a bad character must spoil only itself.
std::string Utf16ToUtf8Lossy(std::u16string_view text);

// Strict UTF-8 as UTF-16; nothing for an overlong form, a surrogate, a code
// point above U+10FFFF or a cut-off or stray byte.
std::optional<Text> Utf8ToUtf16(std::string_view utf8);

}  // namespace veltora
