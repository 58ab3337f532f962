// Words of Network UPS Tools' text protocols: the network protocol between
// upsd and its clients, the driver socket between a driver and upsd, and the
// configuration files. All of them split a line into words the same way.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltora {

// Longest line we accept from a NUT peer; upsd's own buffers are smaller.
inline constexpr std::size_t kNutMaxLineLength = 1024;

struct NutSplitOptions {
  // Configuration files: "key=value" splits into "key", "=", "value".
  bool equalsIsWord = false;
};

// Splits one line (without its newline) into words as NUT reads it: blanks
// separate words; "double quotes" hold a word with blanks; a backslash takes
// the next character literally, inside quotes or not; a quote inside a bare
// word is kept as a character; '#' outside quotes
// starts a comment. nullopt for what NUT refuses or would garble: an
// unterminated quote, '#' inside quotes, a trailing backslash, a control
// character other than a tab, or a byte outside ASCII.
std::optional<std::vector<std::string>> SplitNutWords(std::string_view line,
                                                      NutSplitOptions options = {});

// The word in double quotes with '"', '\' and '#' escaped, read back whole by
// NUT and by SplitNutWords.
std::string QuoteNutWord(std::string_view word);

// True when the word can be sent bare: non-empty printable ASCII without
// blanks, quotes, backslashes, '#' or '='.
bool IsBareNutWord(std::string_view word);

}  // namespace veltora
