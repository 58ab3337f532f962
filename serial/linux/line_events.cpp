#include "serial/linux/line_events.h"

#include "base/system_codes.h"

namespace veltora {

std::uint32_t SerialNotifyWord(bool bytesArrived, const LineErrorCounts& before,
                               const LineErrorCounts& after) {
  // Counters only grow while one descriptor is open; != also copes with a
  // driver that resets them.
  std::uint32_t events = bytesArrived ? kEvRxChar : 0;
  std::uint32_t errors = 0;
  if (after.brk != before.brk) {
    events |= kEvBreak;
    errors |= kCeBreak;
  }
  if (after.frame != before.frame) errors |= kCeFrame;
  if (after.overrun != before.overrun) errors |= kCeOverrun;
  if (after.parity != before.parity) errors |= kCeRxParity;
  if (after.bufOverrun != before.bufOverrun) errors |= kCeRxOver;
  // EV_ERR stands for the line-status errors only; a full receive buffer is
  // reported in the error word of whatever event comes with or after it.
  if (errors & (kCeFrame | kCeOverrun | kCeRxParity)) events |= kEvErr;
  if (events == 0) return 0;
  return (events & 0xFFFFu) | ((errors & 0xFFFFu) << 16);
}

}  // namespace veltora
