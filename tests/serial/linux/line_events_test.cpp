/*
 * Checks how SerialNotifyWord turns a flag for arrived bytes and the change between two
 * LineErrorCounts snapshots into one word: event bits in the low 16 bits and the error codes
 * shifted into the high 16. Only a counter that differs between the snapshots is reported, so the
 * same counts twice give nothing.
 */
#include "serial/linux/line_events.h"

#include <gtest/gtest.h>

#include "base/system_codes.h"

namespace veltora {
namespace {

TEST(LineEvents, CounterChangesBecomeEventAndErrorBits) {
  const LineErrorCounts none;
  // Takes a pointer to a member and gives default counts with only that field at 3, so set against
  // none each case shows that one counter's rise alone.
  auto with = [](auto field) {
    LineErrorCounts c;
    c.*field = 3;
    return c;
  };
  struct Case {
    const char* what;
    bool bytes;
    LineErrorCounts after;
    std::uint32_t word;
  };
  const Case cases[] = {
      {"nothing", false, none, 0},
      {"bytes", true, none, 0x0001},
      {"bytes with frame error", true, with(&LineErrorCounts::frame), 0x0081 | (kCeFrame << 16)},
      {"bytes with break", true, with(&LineErrorCounts::brk), 0x0041 | (kCeBreak << 16)},
      {"overrun alone", false, with(&LineErrorCounts::overrun), 0x0080 | (kCeOverrun << 16)},
      {"parity alone", false, with(&LineErrorCounts::parity), 0x0080 | (kCeRxParity << 16)},
      {"break alone", false, with(&LineErrorCounts::brk), 0x0040 | (kCeBreak << 16)},
      {"buffer overflow with bytes", true, with(&LineErrorCounts::bufOverrun),
       0x0001 | (kCeRxOver << 16)},
      // No event of its own: the caller keeps it for the next notification.
      {"buffer overflow alone", false, with(&LineErrorCounts::bufOverrun), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SerialNotifyWord(c.bytes, none, c.after), c.word);
  }

  // All five counters rise together: the events merge, 0x0001 for bytes, 0x0080 for an error and
  // 0x0040 for the break, giving 0x00C1, and every error code is ORed into the high half.
  LineErrorCounts all{1, 1, 1, 1, 1};
  EXPECT_EQ(SerialNotifyWord(true, none, all),
            0x00C1u | ((kCeFrame | kCeOverrun | kCeRxParity | kCeBreak | kCeRxOver) << 16));
  // Nonzero but unchanged counts report nothing, so only a difference from the earlier snapshot
  // counts.
  EXPECT_EQ(SerialNotifyWord(false, all, all), 0u);
}

}  // namespace
}  // namespace veltora
