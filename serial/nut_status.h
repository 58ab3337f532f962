// Watching a UPS on a Network UPS Tools server: the nut:// address a port name
// can stand for, the status request, the reading of upsd's answers, and the
// telegram a serial UPS would have sent for the status.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ups/telegram_decoder.h"

namespace veltora {

inline constexpr std::uint16_t kNutDefaultPort = 3493;
// How long a UPS on battery may go unheard before that counts as critical,
// as upsmon's DEADTIME.
inline constexpr std::uint32_t kNutDefaultDeadtime = 15;

// nut://[user@]host[:port]/upsname[?deadtime=seconds]. The host is a name,
// an IPv4 address or an IPv6 address in brackets (kept without them). The
// user logs in as a secondary; the password never comes from the address.
struct NutAddress {
  std::string host;
  std::uint16_t port = kNutDefaultPort;
  std::string ups;
  std::string user;  // empty: no login
  std::uint32_t deadtime = kNutDefaultDeadtime;
  friend bool operator==(const NutAddress&, const NutAddress&) = default;
};

// True when the text names a NUT server at all (scheme "nut", any case), so
// that a malformed address is refused rather than taken for a device.
bool IsNutUrl(std::string_view text);
// nullopt for anything but the form above: no password, no further path or
// fragment, no query but deadtime (1 to 3600), a port 1 to 65535, and a UPS
// and user name NUT accepts in its configuration files.
std::optional<NutAddress> ParseNutUrl(std::string_view url);

// One command line of the protocol: the verb and, when given, its argument,
// quoted where it is not a bare word.
std::string NutCommand(std::string_view verb, std::string_view argument = {});

// An answer to USERNAME, PASSWORD, LOGIN or LOGOUT: nullopt for "OK ..."
// (older servers say "Goodbye..." to LOGOUT), otherwise the error word, or
// the whole line when it is no answer at all.
std::optional<std::string> ReadNutOk(std::string_view line);

// "GET VAR <ups> ups.status\n"
std::string NutStatusRequest(const NutAddress& address);

// What one answer line of upsd means for the watch.
enum class NutAnswerKind {
  Status,    // VAR <ups> ups.status "<status>"
  NoData,    // the server has no fresh data for the UPS: DATA-STALE,
             // DRIVER-NOT-CONNECTED, UNKNOWN-UPS
  Refused,   // any other ERR: the server answers, but not with a status
  Garbled,   // not an answer to our request: the stream is out of step
};

struct NutAnswer {
  NutAnswerKind kind = NutAnswerKind::Garbled;
  std::string text;  // the status for Status, the error word for NoData/Refused
};

// Reads one line (without its newline) sent in answer to NutStatusRequest.
NutAnswer ReadNutAnswer(std::string_view line, const NutAddress& address);

// What a status means for the power-off logic.
enum class NutPower {
  Mains,
  Battery,
  LowBattery,      // OB and LB: the battery is about to give out
  ForcedShutdown,  // FSD: the primary powers everything off now
  Unknown,
};

// The status is a list of flags separated by blanks. FSD wins over all;
// then OB (with LB, low battery); otherwise mains when it holds OL (LB beside
// OL is a battery charging again); otherwise unknown (WAIT, OFF, an empty
// status), which sends nothing.
NutPower MapNutStatus(std::string_view status);

// The 24 bytes a serial UPS sends for the given power state.
std::array<std::uint8_t, kTelegramBytes> MakeUpsTelegram(bool battery);

}  // namespace veltora
