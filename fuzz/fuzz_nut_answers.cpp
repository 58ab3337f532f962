// Fuzzes the nut:// channel's reading of what a NUT server sends, against a
// model. The input is a server's stream, cut into lines as the channel cuts
// it. For each line:
// - an answer read as a status must re-encode to the same status, and its
//   telegram must decode as battery exactly when a plain reference (flags
//   split by whitespace, OB or FSD anywhere; else OL) says battery;
// - "no data" only for ERR and the three codes that mean it;
// - the line itself, sent as a quoted status, reads back unchanged when NUT
//   can carry it and is refused otherwise;
// - read as a nut:// address, it either fails or gives an address that
//   formats back to itself and whose request is one line for one bare UPS.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "serial/nut_protocol.h"
#include "serial/nut_status.h"
#include "ups/telegram_decoder.h"

namespace {

using namespace veltora;

[[noreturn]] void Fail(const char* what, std::string_view line) {
  std::fprintf(stderr, "NUT answers: %s: [%.*s]\n", what, static_cast<int>(line.size()),
               line.data());
  std::abort();
}

NutPower Reference(const std::string& status) {
  std::istringstream flags(status);
  bool online = false;
  bool battery = false;
  bool low = false;
  bool forced = false;
  for (std::string flag; flags >> flag;) {
    battery = battery || flag == "OB";
    online = online || flag == "OL";
    low = low || flag == "LB";
    forced = forced || flag == "FSD";
  }
  if (forced) return NutPower::ForcedShutdown;
  if (battery) return low ? NutPower::LowBattery : NutPower::Battery;
  return online ? NutPower::Mains : NutPower::Unknown;
}

bool Carried(std::string_view text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c != '\t' && (u < 0x20 || u >= 0x7F)) return false;
  }
  return true;
}

// The first word, followed by a blank.
bool StartsWithWord(std::string_view line, std::string_view word) {
  return line.size() > word.size() && line.substr(0, word.size()) == word &&
         (line[word.size()] == ' ' || line[word.size()] == '\t');
}

// The first word as NUT's reader takes it: a quote where the word starts
// opens a quoted word that the next quote ends ("ERR"x reads as ERR), a
// quote inside a bare word is a character, a backslash keeps the character
// after it (\ERR reads as ERR), and outside quotes '#' starts a comment.
std::string FirstWord(std::string_view line) {
  std::string word;
  const bool quoted = !line.empty() && line.front() == '"';
  for (std::size_t i = quoted ? 1 : 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted ? c == '"' : (c == ' ' || c == '\t' || c == '#')) break;
    if (c == '\\' && i + 1 < line.size()) ++i;
    word += line[i];
  }
  return word;
}

bool DecodesAsBattery(bool battery, std::string_view line) {
  TelegramDecoder::ResetProcessState();
  std::array<std::uint8_t, kTelegramDataBytes> data{};
  int frames = 0;
  for (const std::uint8_t byte : MakeUpsTelegram(battery))
    if (TelegramDecoder::Feed(byte, data)) ++frames;
  if (frames != 1) Fail("the telegram is not one frame", line);
  return (data[0] & BATTERY_FLAG) != 0;
}

void CheckAnswer(std::string_view line, const NutAddress& address) {
  const NutAnswer answer = ReadNutAnswer(line, address);
  std::string_view bare = line;
  if (!bare.empty() && bare.back() == '\r') bare.remove_suffix(1);
  bare.remove_prefix(std::min(bare.find_first_not_of(" \t"), bare.size()));
  switch (answer.kind) {
    case NutAnswerKind::Status: {
      if (!StartsWithWord(bare, "VAR") && FirstWord(bare) != "VAR")
        Fail("a status from a line that is no VAR", line);
      const std::string again = "VAR " + address.ups + " ups.status " + QuoteNutWord(answer.text);
      const NutAnswer reread = ReadNutAnswer(again, address);
      if (reread.kind != NutAnswerKind::Status || reread.text != answer.text)
        Fail("the status does not read back", line);
      const NutPower power = MapNutStatus(answer.text);
      if (power != Reference(answer.text)) Fail("mapping disagrees with the reference", line);
      const bool battery = power != NutPower::Mains;
      if (power != NutPower::Unknown && DecodesAsBattery(battery, line) != battery)
        Fail("the telegram carries the wrong flag", line);
      break;
    }
    case NutAnswerKind::NoData:
      if ((!StartsWithWord(bare, "ERR") && FirstWord(bare) != "ERR") ||
          (answer.text != "DATA-STALE" && answer.text != "DRIVER-NOT-CONNECTED" &&
           answer.text != "UNKNOWN-UPS"))
        Fail("no data from something else", line);
      break;
    case NutAnswerKind::Refused:
      if (!StartsWithWord(bare, "ERR") && FirstWord(bare) != "ERR")
        Fail("refused without ERR", line);
      break;
    case NutAnswerKind::Garbled:
      break;
  }

  // The line as a status value.
  const NutAnswer quoted =
      ReadNutAnswer("VAR " + address.ups + " ups.status " + QuoteNutWord(line), address);
  if (Carried(line)) {
    if (quoted.kind != NutAnswerKind::Status || quoted.text != line)
      Fail("a quoted status does not read back", line);
  } else if (quoted.kind != NutAnswerKind::Garbled) {
    Fail("a status NUT cannot carry was read", line);
  }
}

void CheckAddress(std::string_view line) {
  const auto address = ParseNutUrl(line);
  if (!address) return;
  if (!IsBareNutWord(address->ups)) Fail("a UPS name that needs quoting", line);
  if (!address->user.empty() && !IsBareNutWord(address->user))
    Fail("a user name that needs quoting", line);
  for (const std::string& request :
       {NutStatusRequest(*address), NutCommand("USERNAME", address->user),
        NutCommand("LOGIN", address->ups)}) {
    if (request.find('\n') != request.size() - 1) Fail("a request is not one line", line);
  }
  const bool v6 = address->host.find(':') != std::string::npos;
  const std::string formatted =
      "nut://" + (address->user.empty() ? "" : address->user + "@") +
      (v6 ? "[" + address->host + "]" : address->host) + ":" + std::to_string(address->port) +
      "/" + address->ups + "?deadtime=" + std::to_string(address->deadtime);
  if (ParseNutUrl(formatted) != address) Fail("the address does not format back", line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const NutAddress address{"nas", kNutDefaultPort, "ups", "", kNutDefaultDeadtime};
  std::string_view stream(reinterpret_cast<const char*>(data), size);
  while (!stream.empty()) {
    const std::size_t end = stream.find('\n');
    const std::string_view line = stream.substr(0, end);
    if (line.size() <= kNutMaxLineLength) {
      CheckAnswer(line, address);
      CheckAddress(line);
    }
    if (end == std::string_view::npos) break;
    stream.remove_prefix(end + 1);
  }
  TelegramDecoder::ResetProcessState();
  return 0;
}
