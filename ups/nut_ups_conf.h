// ups.conf as NUT's drivers read it: global settings, then one [section] per
// UPS with "key = value" lines and bare flags. Comments, quoting and
// continued lines follow NUT's word rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltora {

struct UpsConfEntry {
  std::string key;
  std::optional<std::string> value;  // none for a flag
  int line = 0;
  friend bool operator==(const UpsConfEntry&, const UpsConfEntry&) = default;
};

struct UpsConfSection {
  std::string name;
  std::vector<UpsConfEntry> entries;
  friend bool operator==(const UpsConfSection&, const UpsConfSection&) = default;
};

// A line that is neither a section, a flag nor "key = value".
struct UpsConfProblem {
  int line = 0;
  std::string section;  // empty: before the first section
  std::string reason;
};

struct UpsConf {
  std::vector<UpsConfEntry> global;
  // In the order of first appearance; a name given twice adds to the first.
  std::vector<UpsConfSection> sections;
  std::vector<UpsConfProblem> problems;

  const UpsConfSection* Find(std::string_view name) const;
};

UpsConf ReadUpsConf(std::string_view text);

// The file that reads back as the same global entries and sections (line
// numbers and comments aside).
std::string WriteUpsConf(const UpsConf& conf);

}  // namespace veltora
