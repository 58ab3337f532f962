/*
 * Converts logged UTF-16 text to readable UTF-8, and filters a call log by prefix while keeping
 * its order.
 */
#include "tests/fakes/call_log.h"

#include "base/utf8.h"

namespace veltora::test {

std::string Utf8(const Text& text) {
  return Utf16ToUtf8(text).value_or("<not UTF-16>");
}

std::vector<std::string> CallLog::Only(const std::vector<std::string>& prefixes) const {
  std::vector<std::string> out;
  for (const auto& call : m_calls) {
    for (const auto& prefix : prefixes) {
      // rfind at position 0 matches only a prefix. The break keeps a call that fits two prefixes
      // from being added twice.
      if (call.rfind(prefix, 0) == 0) {
        out.push_back(call);
        break;
      }
    }
  }
  return out;
}

}  // namespace veltora::test
