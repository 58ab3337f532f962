// UTF-16 texts as UTF-8 bytes, for file names, device paths and files that
// the platform layers hand to the system.
#pragma once

#include <optional>
#include <string>

#include "base/system_codes.h"

namespace veltora {

// Appends one code point (at most U+10FFFF) in UTF-8.
void AppendUtf8(char32_t codePoint, std::string& out);

// The text in UTF-8; nothing when it holds a lone surrogate.
std::optional<std::string> Utf16ToUtf8(const Text& text);

}  // namespace veltora
