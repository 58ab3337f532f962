// A shared record of calls, in the order they were made, as readable lines:
// "SetTimer(1,200)", "ChangeTip(Datenempfang)". Tests compare slices of it.
#pragma once

#include <string>
#include <vector>

#include "base/system_codes.h"

namespace veltora::test {

// UTF-16 to UTF-8 for readable logs and failure messages.
std::string Utf8(const Text& text);

class CallLog {
 public:
  void Add(std::string line) { m_calls.push_back(std::move(line)); }
  const std::vector<std::string>& Calls() const { return m_calls; }
  void Clear() { m_calls.clear(); }
  // Calls whose text starts with one of the prefixes, in order.
  std::vector<std::string> Only(const std::vector<std::string>& prefixes) const;

 private:
  std::vector<std::string> m_calls;
};

}  // namespace veltora::test
