#include "serial/nut_protocol.h"

namespace veltora {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsAcceptedByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return c == '\t' || (u >= 0x20 && u < 0x7F);
}

}  // namespace

std::optional<std::vector<std::string>> SplitNutWords(std::string_view line,
                                                      NutSplitOptions options) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (!IsAcceptedByte(c)) return std::nullopt;
    if (quoted) {
      if (c == '"') {
        words.push_back(std::move(word));
        word.clear();
        quoted = false;
      } else if (c == '\\') {
        if (++i == line.size() || !IsAcceptedByte(line[i])) return std::nullopt;
        word.push_back(line[i]);
      } else if (c == '#') {
        return std::nullopt;  // NUT refuses this as an unbalanced word
      } else {
        word.push_back(c);
      }
      continue;
    }
    if (c == '#') break;
    if (IsBlank(c) || (c == '=' && options.equalsIsWord)) {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      if (c == '=') words.emplace_back("=");
      continue;
    }
    // A quote opens a quoted word only where a word starts; inside a bare
    // word NUT keeps it as a character.
    if (c == '"' && !inWord) {
      quoted = true;
      continue;
    }
    if (c == '\\') {
      if (++i == line.size() || !IsAcceptedByte(line[i])) return std::nullopt;
      word.push_back(line[i]);
    } else {
      word.push_back(c);
    }
    inWord = true;
  }
  if (quoted) return std::nullopt;
  if (inWord) words.push_back(std::move(word));
  return words;
}

std::string QuoteNutWord(std::string_view word) {
  std::string out;
  out.reserve(word.size() + 2);
  out.push_back('"');
  for (char c : word) {
    // NUT escapes only quote and backslash; a bare '#' inside quotes would make
    // NUT's own readers refuse the line, so it is escaped as well.
    if (c == '"' || c == '\\' || c == '#') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

bool IsBareNutWord(std::string_view word) {
  if (word.empty()) return false;
  for (char c : word) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == '"' || c == '\\' || c == '#' || c == '=') return false;
  }
  return true;
}

}  // namespace veltora
