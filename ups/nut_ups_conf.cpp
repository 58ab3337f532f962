/*
 * Parses ups.conf text into global entries, named sections and problem records, and writes such a
 * structure back as text. ReadUpsConf joins continued physical lines into one logical line and
 * splits it with NUT's word rules. It then classes the line as a section header, a bare flag or
 * key = value. Entries go to the current section or, before the first header, to the global list.
 * Malformed lines become problems tagged with their first line number and section, and parsing
 * carries on.
 */
#include "ups/nut_ups_conf.h"

#include "serial/nut_protocol.h"

namespace veltora {

namespace {

// Counts the trailing backslashes: an odd count means the last one escapes the newline. Two
// backslashes at the end do not continue the line; three do.
bool EndsInContinuation(std::string_view line) {
  std::size_t backslashes = 0;
  while (backslashes < line.size() && line[line.size() - 1 - backslashes] == '\\') ++backslashes;
  return backslashes % 2 == 1;
}

std::string EncodeNutWord(const std::string& word) {
  return IsBareNutWord(word) ? word : QuoteNutWord(word);
}

void AddEntry(UpsConf& conf, UpsConfSection* section, UpsConfEntry entry) {
  (section != nullptr ? section->entries : conf.global).push_back(std::move(entry));
}

}  // namespace

const UpsConfSection* UpsConf::Find(std::string_view name) const {
  for (const UpsConfSection& section : sections) {
    if (section.name == name) return &section;
  }
  return nullptr;
}

UpsConf ReadUpsConf(std::string_view text) {
  UpsConf conf;
  // Points into conf.sections; after a push_back it is set to the new back element at once, so no
  // pointer from before a reallocation is used.
  UpsConfSection* section = nullptr;
  int number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // One logical line: a backslash before the newline joins the next one.
    const int first = number + 1;
    std::string line;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string_view::npos) end = text.size();
      std::string_view piece = text.substr(pos, end - pos);
      pos = end + 1;
      ++number;
      // A carriage return from CRLF text is dropped before the continuation check, so a backslash
      // still ends the piece.
      if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
      if (!EndsInContinuation(piece)) {
        line += piece;
        break;
      }
      // Drops the joining backslash; the pieces are concatenated with no separator between them.
      piece.remove_suffix(1);
      line += piece;
    }

    const auto problem = [&](const char* reason) {
      conf.problems.push_back({first, section != nullptr ? section->name : std::string(), reason});
    };
    const auto words = SplitNutWords(line, NutSplitOptions{true});
    if (!words) {
      problem("cannot be read (unbalanced quotes, # inside quotes or a control character)");
      continue;
    }
    if (words->empty()) continue;
    const std::string& head = (*words)[0];
    // A single bracketed word is a header. A repeated name reselects the existing section, so its
    // entries add to the first one.
    if (words->size() == 1 && head.size() >= 2 && head.front() == '[' && head.back() == ']') {
      const std::string name = head.substr(1, head.size() - 2);
      section = nullptr;
      for (UpsConfSection& known : conf.sections) {
        if (known.name == name) section = &known;
      }
      if (section == nullptr) {
        conf.sections.push_back({name, {}});
        section = &conf.sections.back();
      }
    } else if (words->size() == 1) {
      AddEntry(conf, section, {head, std::nullopt, first});
    } else if (words->size() == 3 && (*words)[1] == "=") {
      AddEntry(conf, section, {head, (*words)[2], first});
    } else {
      problem("is neither \"key = value\" nor a flag");
    }
  }
  return conf;
}

std::string WriteUpsConf(const UpsConf& conf) {
  std::string out;
  const auto write = [&out](const std::vector<UpsConfEntry>& entries) {
    for (const UpsConfEntry& entry : entries) {
      out += EncodeNutWord(entry.key);
      // Keys are quoted only when they are not bare words; values are quoted every time.
      if (entry.value) out += " = " + QuoteNutWord(*entry.value);
      out += '\n';
    }
  };
  write(conf.global);
  for (const UpsConfSection& section : conf.sections) {
    // The whole header, brackets included, is encoded as one word, so a name that needs quoting is
    // quoted together with its brackets.
    out += EncodeNutWord("[" + section.name + "]") + '\n';
    write(section.entries);
  }
  return out;
}

}  // namespace veltora
