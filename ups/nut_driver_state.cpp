/*
 * Holds the variables a NUT driver reports and whether its data is fresh. Each change is pushed to
 * the servers through the broadcast callback, and their requests are answered from the same table.
 * SetInfo and SetStale send only on a real change, and SetPower goes through SetInfo so that
 * ups.status follows the same rule. Answer builds the reply for one request without touching
 * state. Nothing is sent before SetBroadcast has been called.
 */
#include "ups/nut_driver_state.h"

#include <cctype>

#include "serial/nut_protocol.h"

namespace veltora {

namespace {

constexpr char kStatusVariable[] = "ups.status";

// Case-insensitive match against b, which has to be uppercase: "dumpall" matches "DUMPALL", but
// "DUMP" does not, since both strings must end together.
bool SameWord(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return i == a.size() && b[i] == '\0';
}

std::string SetInfoLine(const std::string& name, const std::string& value) {
  return "SETINFO " + name + " " + QuoteNutWord(value) + "\n";
}

// "TRACKING <id> <status>" when the request carried a tracking id.
void AnswerTracking(const std::vector<std::string>& words, std::size_t at, int status,
                    std::vector<std::string>& out) {
  // Replies only when exactly two words remain from position at, the second being the id; trailing
  // extra words give no reply.
  if (words.size() == at + 2 && SameWord(words[at], "TRACKING")) {
    out.push_back("TRACKING " + QuoteNutWord(words[at + 1]) + " " + std::to_string(status) +
                  "\n");
  }
}

}  // namespace

std::string FormatUpsStatus(const NutPowerStatus& status) {
  // LB is appended to either state, so low battery on mains reads "OL LB".
  std::string text = status.onBattery ? "OB" : "OL";
  if (status.lowBattery) text += " LB";
  return text;
}

void NutDriverState::Send(const std::string& line) const {
  if (m_broadcast) m_broadcast(line);
}

void NutDriverState::SetInfo(const std::string& name, const std::string& value) {
  // try_emplace inserts only when the name is absent. An existing value is overwritten only when
  // it differs, so repeated telegrams with the same value stay silent.
  auto [it, added] = m_info.try_emplace(name, value);
  if (!added) {
    if (it->second == value) return;
    it->second = value;
  }
  Send(SetInfoLine(name, value));
}

std::optional<std::string> NutDriverState::Info(const std::string& name) const {
  const auto it = m_info.find(name);
  if (it == m_info.end()) return std::nullopt;
  return it->second;
}

void NutDriverState::SetPower(const NutPowerStatus& status) {
  m_power = status;
  SetInfo(kStatusVariable, FormatUpsStatus(status));
}

void NutDriverState::SetStale(bool stale) {
  // Repeating the current state sends nothing. The state starts stale, so the first
  // SetStale(false) sends DATAOK.
  if (stale == m_stale) return;
  m_stale = stale;
  Send(stale ? "DATASTALE\n" : "DATAOK\n");
}

std::vector<std::string> NutDriverState::Answer(const std::vector<std::string>& words,
                                                const std::string& pid) const {
  std::vector<std::string> out;
  if (words.empty()) return out;
  const std::string& command = words[0];
  if (SameWord(command, "DUMPALL") && words.size() == 1) {
    // m_info is a std::map, so the dump lists variables sorted by name, followed by the freshness
    // line and DUMPDONE.
    for (const auto& [name, value] : m_info) out.push_back(SetInfoLine(name, value));
    out.emplace_back(m_stale ? "DATASTALE\n" : "DATAOK\n");
    out.emplace_back("DUMPDONE\n");
  } else if (SameWord(command, "PING") && words.size() == 1) {
    out.emplace_back("PONG\n");
  } else if (SameWord(command, "GETPID") && words.size() == 1) {
    out.push_back("PID " + pid + "\n");
  } else if (SameWord(command, "INSTCMD") && words.size() >= 2) {
    // INSTCMD <cmd> [<param>] [TRACKING <id>]: this driver has no commands.
    AnswerTracking(words, words.size() >= 5 ? 3 : 2, kNutInstcmdInvalid, out);
  } else if (SameWord(command, "SET") && words.size() >= 3) {
    // SET <var> <value> [TRACKING <id>]: every variable is read-only.
    AnswerTracking(words, 3, kNutSetInvalid, out);
  }
  return out;
}

}  // namespace veltora
