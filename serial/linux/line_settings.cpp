/*
 * Turns the line settings into edits of a termios struct, without touching any descriptor.
 * ConfigureUpsLine writes the raw 9600 8N1 UPS defaults. ApplyLineFormat and ApplyFlowControl then
 * change only the bits their own arguments stand for, so a caller can layer a format and a
 * handshake on top of those defaults.
 */
#include "serial/linux/line_settings.h"

#include <optional>
#include <utility>

namespace veltora {

namespace {

// Linear search of the fixed table of POSIX speed constants. A rate not listed, e.g. 14400, gives
// nullopt, and ApplyLineFormat then refuses the whole format.
std::optional<speed_t> BaudToSpeed(std::uint32_t baud) {
  static constexpr std::pair<std::uint32_t, speed_t> kRates[] = {
      {110, B110},       {300, B300},       {600, B600},       {1200, B1200},
      {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},
      {38400, B38400},   {57600, B57600},   {115200, B115200}, {230400, B230400},
      {460800, B460800}, {921600, B921600},
  };
  for (auto [rate, speed] : kRates)
    if (rate == baud) return speed;
  return std::nullopt;
}

}  // namespace

void ConfigureUpsLine(termios& t) {
  cfmakeraw(&t);
  t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY | INPCK);
  // With VMIN and VTIME both 0 a read returns at once, with 0 bytes when nothing is queued.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
}

bool ApplyLineFormat(termios& t, std::uint32_t baud, std::uint8_t dataBits, std::uint8_t parity,
                     std::uint8_t stopBits) {
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // Indexed by the parity code: odd is PARENB|PARODD, even is PARENB alone, mark adds CMSPAR to
  // odd, and space is CMSPAR without PARODD.
  static constexpr tcflag_t kParity[] = {0, PARENB | PARODD, PARENB, PARENB | PARODD | CMSPAR,
                                         PARENB | CMSPAR};
  std::optional<speed_t> speed = BaudToSpeed(baud);
  // Every check runs before the first edit, so a refusal leaves t as it was. One and a half stop
  // bits need five data bits: dataBits 8 with stopBits 1 returns false.
  if (!speed || dataBits < 5 || dataBits > 8 || parity > 4 || stopBits > 2 ||
      (stopBits == 1 && dataBits != 5))
    return false;
  // The values are checked by now, so the table lookups below stay in range: dataBits 7 picks
  // kSizes[2], CS7.
  cfsetispeed(&t, *speed);
  cfsetospeed(&t, *speed);
  // With five data bits CSTOPB gives one and a half stop bits.
  t.c_cflag = (t.c_cflag & ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB)) |
              kSizes[dataBits - 5] | kParity[parity] | (stopBits != 0 ? tcflag_t(CSTOPB) : 0);
  // Input parity checking follows the parity setting: it is on for codes 1 to 4 and off for 0.
  if (parity != 0) {
    t.c_iflag |= INPCK;
  } else {
    t.c_iflag &= ~tcflag_t(INPCK);
  }
  return true;
}

bool ApplyFlowControl(termios& t, std::uint32_t handshake) {
  if (handshake > 2) return false;
  // Both kinds of handshake are cleared first, so a switch from RTS/CTS to XON/XOFF leaves no
  // stale bit behind. IXANY stays off in every case.
  t.c_cflag &= ~tcflag_t(CRTSCTS);
  t.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
  if (handshake == 1) t.c_cflag |= CRTSCTS;
  if (handshake == 2) t.c_iflag |= IXON | IXOFF;
  return true;
}

}  // namespace veltora
