// Comm event word of a serial notification, derived from the driver's line
// error counters (TIOCGICOUNT) before and after a wake-up.
#pragma once

#include <cstdint>

namespace veltora {

struct LineErrorCounts {
  std::uint64_t frame = 0;
  std::uint64_t overrun = 0;      // UART overrun
  std::uint64_t parity = 0;
  std::uint64_t brk = 0;
  std::uint64_t bufOverrun = 0;   // the tty layer's receive buffer overflowed
};

// WPARAM of one notification: low word the events (EV_RXCHAR when bytes
// arrived, EV_BREAK for a break, EV_ERR for frame, overrun or parity errors),
// high word the CE_ line-error bits. 0 when no event happened; a caller keeps
// its "before" counts until it posts, so errors without an event of their own
// (CE_RXOVER) ride along with the next one.
std::uint32_t SerialNotifyWord(bool bytesArrived, const LineErrorCounts& before,
                               const LineErrorCounts& after);

}  // namespace veltora
