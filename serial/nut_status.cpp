#include "serial/nut_status.h"

#include "serial/nut_protocol.h"

#include <charconv>
#include <vector>

namespace veltora {

namespace {

// Lowers only A to Z and leaves every other byte alone, so the scheme test does not depend on the
// C locale.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// For bracketed IPv6 literals; '.' lets in an embedded IPv4 tail such as ::ffff:192.0.2.1.
bool IsIpv6Char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
         c == '.';
}

// Section names of ups.conf as upsd serves them.
bool IsUpsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

template <typename Pred>
bool AllOf(std::string_view text, Pred pred) {
  for (char c : text)
    if (!pred(c)) return false;
  return true;
}

constexpr std::string_view kScheme = "nut://";
// 253 is the longest DNS name.
constexpr std::size_t kMaxHostLength = 253;
constexpr std::size_t kMaxUpsNameLength = 64;

}  // namespace

bool IsNutUrl(std::string_view text) {
  if (text.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if (LowerAscii(text[i]) != kScheme[i]) return false;
  return true;
}

std::optional<NutAddress> ParseNutUrl(std::string_view url) {
  if (!IsNutUrl(url)) return std::nullopt;
  std::string_view rest = url.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view authority = rest.substr(0, slash);
  std::string_view ups = rest.substr(slash + 1);
  const std::size_t question = ups.find('?');
  std::string_view query;
  if (question != std::string_view::npos) {
    query = ups.substr(question + 1);
    ups = ups.substr(0, question);
  }

  NutAddress address;
  // The last '@' splits; a user part that itself holds an '@' then fails the name-character check.
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view user = authority.substr(0, at);
    // A password in the address would lie in settings others may read.
    if (user.empty() || user.size() > kMaxUpsNameLength || !AllOf(user, IsUpsNameChar))
      return std::nullopt;
    address.user = user;
    authority.remove_prefix(at + 1);
  }
  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view host = authority.substr(1, close - 1);
    if (host.empty() || host.find(':') == std::string_view::npos || !AllOf(host, IsIpv6Char))
      return std::nullopt;
    address.host = host;
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      portText = after.substr(1);
      if (portText.empty()) return std::nullopt;
    }
  } else {
    // Without brackets the first colon ends the host, so an unbracketed "fe80::1" leaves ":1" as
    // port text, which the number parse refuses.
    const std::size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (host.empty() || !AllOf(host, IsHostChar) || host.front() == '-' || host.front() == '.')
      return std::nullopt;
    address.host = host;
    if (colon != std::string_view::npos) {
      portText = authority.substr(colon + 1);
      if (portText.empty()) return std::nullopt;
    }
  }
  if (address.host.size() > kMaxHostLength) return std::nullopt;
  if (!portText.empty()) {
    unsigned port = 0;
    // The parse must reach the end, so "80x" fails; 0 and 65536 fail the range.
    const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (ec != std::errc() || end != portText.data() + portText.size() || port < 1 || port > 65535 ||
        portText.front() == '+')
      return std::nullopt;
    address.port = static_cast<std::uint16_t>(port);
  }
  if (ups.empty() || ups.size() > kMaxUpsNameLength || !AllOf(ups, IsUpsNameChar))
    return std::nullopt;
  address.ups = ups;
  if (question != std::string_view::npos) {
    constexpr std::string_view kDeadtime = "deadtime=";
    // Only deadtime is allowed; "deadtime=", "deadtime=0" and "deadtime=30&x=1" are all refused.
    if (query.substr(0, kDeadtime.size()) != kDeadtime) return std::nullopt;
    const std::string_view value = query.substr(kDeadtime.size());
    unsigned seconds = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (value.empty() || ec != std::errc() || end != value.data() + value.size() ||
        seconds < 1 || seconds > 3600)
      return std::nullopt;
    address.deadtime = seconds;
  }
  return address;
}

std::string NutCommand(std::string_view verb, std::string_view argument) {
  std::string line(verb);
  // PASSWORD always gets its argument, so an empty password goes out as PASSWORD "" and the server
  // still sees one word. Other examples: ("USERNAME", "mon") gives "USERNAME mon\n", and ("LOGIN",
  // "my ups") gives LOGIN "my ups".
  if (!argument.empty() || verb == "PASSWORD") {
    line += ' ';
    line += IsBareNutWord(argument) ? std::string(argument) : QuoteNutWord(argument);
  }
  return line + "\n";
}

std::optional<std::string> ReadNutOk(std::string_view line) {
  // Strips a trailing CR so CRLF replies read the same.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line == "OK" || line.substr(0, 3) == "OK " || line.substr(0, 7) == "Goodbye") return std::nullopt;
  const auto words = SplitNutWords(line);
  // "ERR ACCESS-DENIED" yields "ACCESS-DENIED"; a lone "ERR" or an unsplittable line falls through
  // and returns at most 80 characters for the log.
  if (words && words->size() >= 2 && (*words)[0] == "ERR") return (*words)[1];
  return std::string(line.substr(0, 80));
}

std::string NutStatusRequest(const NutAddress& address) {
  // A UPS name ParseNutUrl accepted is always a bare word, so it needs no quoting.
  return "GET VAR " + address.ups + " ups.status\n";
}

NutAnswer ReadNutAnswer(std::string_view line, const NutAddress& address) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto words = SplitNutWords(line);
  if (!words || words->empty()) return {};
  const std::vector<std::string>& w = *words;
  if (w[0] == "VAR") {
    // The reply must have exactly four words and name our UPS and variable. VAR rack ups.status
    // "OL CHRG" gives Status "OL CHRG"; a reply about any other UPS or variable is Garbled.
    if (w.size() != 4 || w[1] != address.ups || w[2] != "ups.status") return {};
    return {NutAnswerKind::Status, w[3]};
  }
  if (w[0] == "ERR" && w.size() >= 2) {
    const std::string& code = w[1];
    const bool noData =
        code == "DATA-STALE" || code == "DRIVER-NOT-CONNECTED" || code == "UNKNOWN-UPS";
    return {noData ? NutAnswerKind::NoData : NutAnswerKind::Refused, code};
  }
  return {};
}

NutPower MapNutStatus(std::string_view status) {
  bool online = false;
  bool battery = false;
  bool low = false;
  bool forced = false;
  // Splits on blank or tab; doubled blanks leave empty flags, which match nothing.
  while (!status.empty()) {
    const std::size_t blank = status.find_first_of(" \t");
    const std::string_view flag = status.substr(0, blank);
    if (flag == "OB") battery = true;
    if (flag == "OL") online = true;
    if (flag == "LB") low = true;
    if (flag == "FSD") forced = true;
    if (blank == std::string_view::npos) break;
    status.remove_prefix(blank + 1);
  }
  // Examples: "OB FSD" gives ForcedShutdown, "OB LB" gives LowBattery, "OL LB" gives Mains, and
  // "WAIT" gives Unknown.
  if (forced) return NutPower::ForcedShutdown;
  if (battery) return low ? NutPower::LowBattery : NutPower::Battery;
  if (online) return NutPower::Mains;
  return NutPower::Unknown;
}

std::array<std::uint8_t, kTelegramBytes> MakeUpsTelegram(bool battery) {
  // Zero-filled; only the first three and the last two bytes are set, and the power state goes
  // into byte 2.
  std::array<std::uint8_t, kTelegramBytes> telegram{};
  telegram[0] = kTelegramMarker;
  telegram[1] = '!';
  telegram[2] = battery ? BATTERY_FLAG : 0;
  telegram[kTelegramBytes - 2] = kTelegramMarker;
  telegram[kTelegramBytes - 1] = '"';
  return telegram;
}

}  // namespace veltora
