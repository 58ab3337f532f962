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

// nut://host[:port]/upsname. The host is a name, an IPv4 address or an IPv6
// address in brackets (kept without them).
struct NutAddress {
  std::string host;
  std::uint16_t port = kNutDefaultPort;
  std::string ups;
  friend bool operator==(const NutAddress&, const NutAddress&) = default;
};

// True when the text names a NUT server at all (scheme "nut", any case), so
// that a malformed address is refused rather than taken for a device.
bool IsNutUrl(std::string_view text);
// nullopt for anything but a plain nut://host[:port]/upsname: no user or
// password, no further path, query or fragment, a port 1 to 65535, and a UPS
// name NUT accepts in ups.conf.
std::optional<NutAddress> ParseNutUrl(std::string_view url);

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
enum class NutPower { Mains, Battery, Unknown };

// The status is a list of flags separated by blanks. Battery when it holds OB (on battery) or FSD (forced shutdown: the
// primary is powering everything off now); otherwise mains when it holds OL;
// otherwise unknown (WAIT, OFF, an empty status), which sends nothing.
// "OB LB" is battery like OB: the battery is low and the primary shuts down.
NutPower MapNutStatus(std::string_view status);

// The 24 bytes a serial UPS sends for the given power state.
std::array<std::uint8_t, kTelegramBytes> MakeUpsTelegram(bool battery);

}  // namespace veltora
