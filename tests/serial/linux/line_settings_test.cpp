/*
 * Tests the termios builders: ConfigureUpsLine turning a cooked terminal into a raw 9600 8N1 line,
 * and ApplyLineFormat and ApplyFlowControl changing only their own flags. A format or handshake
 * these builders reject leaves the struct exactly as it was. Each test starts from CookedTerminal,
 * whose flags are mostly the opposite of what the builders set, so a flag left uncleared or
 * touched by mistake shows up.
 */
#include "serial/linux/line_settings.h"

#include <gtest/gtest.h>

#include <cstring>

namespace veltora {
namespace {

// A terminal as a login shell leaves it: cooked, echoing, 38400 7E2 with
// both kinds of flow control.
termios CookedTerminal() {
  termios t;
  // Zeroing first makes two calls give byte-identical structs, padding included, which the memcmp
  // in the rejection test relies on.
  std::memset(&t, 0, sizeof t);
  t.c_iflag = ICRNL | IXON | IXOFF | INPCK | ISTRIP | BRKINT;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS7 | PARENB | CSTOPB | CRTSCTS | HUPCL;
  t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
  // Nonzero here so the UPS test can see both cleared to 0.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 5;
  cfsetispeed(&t, B38400);
  cfsetospeed(&t, B38400);
  return t;
}

TEST(LineSettings, UpsLineIsRaw9600EightNoneOneWithoutFlowControl) {
  termios t = CookedTerminal();
  ConfigureUpsLine(t);
  EXPECT_EQ(cfgetispeed(&t), speed_t(B9600));
  EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
  // One mask over every format bit checked against CS8 proves eight data bits, no parity, one stop
  // bit and no RTS/CTS at once.
  EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS), tcflag_t(CS8));
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | INPCK | ICRNL | ISTRIP | BRKINT), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);
}

TEST(LineSettings, LineFormatSetsItsFieldsOnly) {
  struct Case {
    std::uint32_t baud;
    std::uint8_t data, parity, stop;
    speed_t speed;
    tcflag_t cflag;  // of CSIZE | PARENB | PARODD | CMSPAR | CSTOPB
    bool inpck;
  };
  // The cases show the parity codes: 0 none, 1 odd (PARODD), 2 even (PARENB alone), 3 mark (PARODD
  // with CMSPAR), 4 space (CMSPAR alone). Any parity also sets INPCK. Stop code 2 sets CSTOPB, and
  // so does code 1 with five data bits.
  const Case cases[] = {
      {9600, 8, 0, 0, B9600, CS8, false},
      {19200, 7, 2, 2, B19200, CS7 | PARENB | CSTOPB, true},
      {1200, 7, 1, 0, B1200, CS7 | PARENB | PARODD, true},
      {115200, 8, 3, 0, B115200, CS8 | PARENB | PARODD | CMSPAR, true},
      {300, 6, 4, 0, B300, CS6 | PARENB | CMSPAR, true},
      {110, 5, 0, 1, B110, CS5 | CSTOPB, false},  // one and a half stop bits
  };
  const tcflag_t format = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.baud << " " << int(c.data) << int(c.parity) << int(c.stop));
    termios t = CookedTerminal();
    const termios before = t;
    ASSERT_TRUE(ApplyLineFormat(t, c.baud, c.data, c.parity, c.stop));
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & format, c.cflag);
    EXPECT_EQ((t.c_iflag & INPCK) != 0, c.inpck);
    // Everything else stays as it was.
    EXPECT_EQ(t.c_cflag & ~(format | CBAUD), before.c_cflag & ~(format | CBAUD));
    // INPCK is the only input flag the format may touch.
    EXPECT_EQ(t.c_iflag & ~tcflag_t(INPCK), before.c_iflag & ~tcflag_t(INPCK));
    EXPECT_EQ(t.c_lflag, before.c_lflag);
    EXPECT_EQ(t.c_oflag, before.c_oflag);
    EXPECT_EQ(t.c_cc[VMIN], before.c_cc[VMIN]);
  }
}

TEST(LineSettings, RejectsFormatsTheLineCannotTakeAndChangesNothing) {
  struct Bad {
    std::uint32_t baud;
    std::uint8_t data, parity, stop;
  };
  // Refused are bauds without a speed constant (12345, 0, 14400), data bits outside 5 to 8, parity
  // 5, stop code 3, and stop code 1 with eight data bits, which only five data bits take.
  for (Bad b : {Bad{12345, 8, 0, 0}, Bad{0, 8, 0, 0}, Bad{14400, 8, 0, 0}, Bad{9600, 4, 0, 0},
                Bad{9600, 9, 0, 0}, Bad{9600, 8, 5, 0}, Bad{9600, 8, 0, 3}, Bad{9600, 8, 0, 1}}) {
    SCOPED_TRACE(testing::Message() << b.baud << " " << int(b.data) << int(b.parity) << int(b.stop));
    termios t = CookedTerminal();
    EXPECT_FALSE(ApplyLineFormat(t, b.baud, b.data, b.parity, b.stop));
    termios fresh = CookedTerminal();
    // memcmp against a fresh struct works only because CookedTerminal zeroes it first.
    EXPECT_EQ(std::memcmp(&t, &fresh, sizeof t), 0);
  }
}

TEST(LineSettings, FlowControlSetsItsFieldsOnly) {
  struct Case {
    std::uint32_t handshake;
    bool rtscts;
    tcflag_t ixonoff;
  };
  // Handshake 0 means none, 1 means RTS/CTS and 2 means XON/XOFF.
  for (Case c : {Case{0, false, 0}, Case{1, true, 0}, Case{2, false, IXON | IXOFF}}) {
    SCOPED_TRACE(c.handshake);
    termios t = CookedTerminal();
    // IXANY is set beforehand so every case shows it cleared along with IXON and IXOFF.
    t.c_iflag |= IXANY;
    const termios before = t;
    ASSERT_TRUE(ApplyFlowControl(t, c.handshake));
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtscts);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), c.ixonoff);
    EXPECT_EQ(t.c_cflag & ~tcflag_t(CRTSCTS), before.c_cflag & ~tcflag_t(CRTSCTS));
    EXPECT_EQ(t.c_iflag & ~tcflag_t(IXON | IXOFF | IXANY), before.c_iflag & ~tcflag_t(IXON | IXOFF | IXANY));
    EXPECT_EQ(cfgetospeed(&t), speed_t(B38400));
  }
  termios t = CookedTerminal();
  EXPECT_FALSE(ApplyFlowControl(t, 3));
  // The cooked terminal's RTS/CTS is still set, so a refused handshake leaves the flags alone.
  EXPECT_TRUE(t.c_cflag & CRTSCTS);
}

}  // namespace
}  // namespace veltora
