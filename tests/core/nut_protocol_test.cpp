// NUT's word splitting and quoting, as upsd, its drivers and its files use it.
#include "serial/nut_protocol.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltora {
namespace {

using Words = std::vector<std::string>;

using namespace std::literals;

// The line to split and its words, or nullopt where SplitNutWords must reject the whole line.
struct SplitCase {
  std::string_view line;
  std::optional<Words> words;
};

TEST(NutProtocolTest, SplitsLinesAsNutDoes) {
  // A backslash escapes the next character anywhere, and a quote in the middle of a word is an
  // ordinary character. A closing quote ends the word, so "ab"cd gives two words. An unquoted #
  // starts a comment that hides even an unbalanced quote. A # inside quotes, a trailing backslash,
  // control characters, NUL and bytes above 127 reject the line.
  const SplitCase cases[] = {
      {"VAR ups ups.status \"OB LB\"", Words{"VAR", "ups", "ups.status", "OB LB"}},
      {"  GET\tVAR  ups  ", Words{"GET", "VAR", "ups"}},
      {"SETINFO x \"a \\\"b\\\" \\\\c\"", Words{"SETINFO", "x", "a \"b\" \\c"}},
      {"a\\ b c", Words{"a b", "c"}},
      {"ab\"c d", Words{"ab\"c", "d"}},
      {"\"ab\"cd", Words{"ab", "cd"}},
      {"\"\"", Words{""}},
      {"OK # a comment \"", Words{"OK"}},
      {"", Words{}},
      {"\"unterminated", std::nullopt},
      {"\"hash # inside\"", std::nullopt},
      {"trailing\\", std::nullopt},
      {"bell\a", std::nullopt},
      {"nul\0x"sv, std::nullopt},
      {"utf8 \xC3\xA4", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitNutWords(c.line), c.words) << c.line;
}

TEST(NutProtocolTest, EqualsIsAWordOnlyInFiles) {
  // By default = is part of the word; with equalsIsWord, as ups.conf needs, it stands alone, but
  // not inside quotes.
  EXPECT_EQ(SplitNutWords("port=/dev/ttyS0"), Words{"port=/dev/ttyS0"});
  EXPECT_EQ(SplitNutWords("port=/dev/ttyS0", {.equalsIsWord = true}),
            (Words{"port", "=", "/dev/ttyS0"}));
  EXPECT_EQ(SplitNutWords("desc = \"a=b\"", {.equalsIsWord = true}),
            (Words{"desc", "=", "a=b"}));
}

TEST(NutProtocolTest, QuotedWordsReadBackUnchanged) {
  // Each word is quoted, put after three bare words and split back; it must come out as the fourth
  // word unchanged, the empty word and the trailing backslash included.
  for (const std::string word : {"", "OL", "OB LB", "a\"b", "back\\slash\\", "#not a comment"}) {
    const auto words = SplitNutWords("VAR ups x " + QuoteNutWord(word));
    ASSERT_TRUE(words) << word;
    ASSERT_EQ(words->size(), 4u);
    EXPECT_EQ((*words)[3], word);
  }
}

TEST(NutProtocolTest, BareWords) {
  EXPECT_TRUE(IsBareNutWord("ups.status"));
  EXPECT_TRUE(IsBareNutWord("my-ups_2"));
  // Letters, digits, dot, dash and underscore are bare; empty text, space, quote, backslash, #, =
  // and DEL need quoting.
  for (const char* word : {"", "a b", "a\"", "a\\", "a#", "a=b", "\x7F"})
    EXPECT_FALSE(IsBareNutWord(word)) << word;
}

}  // namespace
}  // namespace veltora
