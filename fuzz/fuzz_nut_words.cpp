// Fuzzes NUT's word rules in both directions. Read: whatever line splits
// into words must, written back word by word, split into the same words.
// Write: any words (the input cut at NUL bytes) quoted and joined must split
// back into exactly those words when NUT can carry them (printable ASCII and
// tabs), and must be refused otherwise. The driver's answer to any request
// must be lines that split again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "serial/nut_protocol.h"
#include "ups/nut_driver_state.h"

namespace {

using Words = std::vector<std::string>;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "NUT words: %s\n", what);
  std::abort();
}

std::string Join(const Words& words, bool bareWhereItCan) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line.push_back(' ');
    line += bareWhereItCan && veltora::IsBareNutWord(word) ? word : veltora::QuoteNutWord(word);
  }
  return line;
}

bool Carried(const std::string& word) {
  for (const char c : word) {
    const auto u = static_cast<unsigned char>(c);
    if (c != '\t' && (u < 0x20 || u >= 0x7F)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // Read, then write back.
  for (const bool equalsIsWord : {false, true}) {
    const auto words = veltora::SplitNutWords(bytes, veltora::NutSplitOptions{equalsIsWord});
    if (!words) continue;
    for (const bool bare : {false, true}) {
      const auto again = veltora::SplitNutWords(Join(*words, bare), veltora::NutSplitOptions{equalsIsWord});
      if (!again) Fail("written words do not split again");
      if (*again != *words) Fail("written words split differently");
    }
    // A request from upsd: every answer line is a line NUT reads.
    veltora::NutDriverState state;
    state.SetInfo("ups.status", "OB LB");
    for (const std::string& answer : state.Answer(*words, "1")) {
      if (answer.empty() || answer.back() != '\n') Fail("an answer is not one line");
      if (!veltora::SplitNutWords(std::string_view(answer).substr(0, answer.size() - 1)))
        Fail("an answer line does not split");
    }
  }

  // Write, then read.
  Words words;
  bool carried = true;
  std::size_t start = 0;
  while (start <= bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string_view::npos) end = bytes.size();
    words.emplace_back(bytes.substr(start, end - start));
    carried = carried && Carried(words.back());
    start = end + 1;
  }
  for (const bool equalsIsWord : {false, true}) {
    const auto read = veltora::SplitNutWords(Join(words, true), veltora::NutSplitOptions{equalsIsWord});
    if (carried && (!read || *read != words)) Fail("quoted words do not read back");
    if (!carried && read) Fail("words NUT cannot carry were read back");
  }
  return 0;
}
