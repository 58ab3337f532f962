// The nut:// channel against a scripted server: what it queues for the
// dialog, when it stays silent, and how it gets the connection back.
#include "serial/nut_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/port_dispatch_channel.h"
#include "settings/port_map.h"
#include "tests/fakes/fake_nut_transport.h"
#include "tests/fakes/fakes.h"

namespace veltora::test {
namespace {

using namespace std::chrono_literals;

std::string Status(const std::string& status) {
  return "VAR ups ups.status \"" + status + "\"\n";
}

class NutChannelTest : public ::testing::Test {
 protected:
  NutChannelTest() : channel(sink, transport, [this](const std::string& line) { Log(line); },
                             NutChannel::Timing{1ms, 1000ms, 1000ms, 1ms}) {}

  ErrorCode Open(const char16_t* url = u"nut://nas:1234/ups") {
    return channel.Open(url, 0, 0, 0, 0);
  }

  // Everything queued right now.
  std::vector<std::uint8_t> Drain() {
    std::vector<std::uint8_t> bytes;
    std::uint8_t byte = 0;
    std::uint32_t read = 0;
    while (channel.Read(&byte, 1, read, kInfinite) == kErrorSuccess && read == 1)
      bytes.push_back(byte);
    return bytes;
  }

  void Log(const std::string& line) {
    std::lock_guard lock(logMutex);
    logLines.push_back(line);
  }
  std::vector<std::string> LogLines() {
    std::lock_guard lock(logMutex);
    return logLines;
  }

  FakeNutTransport transport;
  CountingSink sink;
  NutChannel channel;
  std::mutex logMutex;
  std::vector<std::string> logLines;
};

TEST_F(NutChannelTest, EachStatusBecomesTheTelegramOfItsPowerState) {
  struct Case {
    const char* status;
    bool battery;
  };
  for (const Case c : {Case{"OL", false}, Case{"OL CHRG", false}, Case{"OB DISCHRG", true},
                       Case{"OB LB", true}, Case{"FSD OL", true}}) {
    transport.server = [&](int, const std::string&) { return Status(c.status); };
    const int before = sink.Posts();
    ASSERT_EQ(Open(), kErrorSuccess);
    ASSERT_TRUE(sink.WaitForPosts(before + 1));
    EXPECT_EQ(sink.LastWord(), kEvRxChar);
    const auto bytes = Drain();
    ASSERT_GE(bytes.size(), std::size_t(kTelegramBytes)) << c.status;
    const auto expected = MakeUpsTelegram(c.battery);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin())) << c.status;
    channel.Close();
  }
  EXPECT_EQ(transport.Count("send GET VAR ups ups.status\n"), transport.Count("send"));
  EXPECT_EQ(transport.Calls().front(), "connect nas:1234");
}

TEST_F(NutChannelTest, NoDataFromTheServerSendsNothingAndKeepsTheConnection) {
  // Stale data, a driver gone and an unknown UPS, then fresh data.
  transport.server = [](int n, const std::string&) -> std::string {
    switch (n) {
      case 1: return "ERR DATA-STALE\n";
      case 2: return "ERR DRIVER-NOT-CONNECTED\n";
      case 3: return "ERR UNKNOWN-UPS\n";
      case 4: return Status("WAIT");
      default: return Status("OL");
    }
  };
  ASSERT_EQ(Open(), kErrorSuccess);
  ASSERT_TRUE(sink.WaitForPosts(1));
  channel.Close();
  EXPECT_GE(transport.Count("send"), 5);
  EXPECT_EQ(transport.Count("connect"), 1);
  // One line per change, not one per poll.
  const auto log = LogLines();
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[0], "ups@nas:1234: the server answers ERR DATA-STALE");
  EXPECT_EQ(log[4], "watching ups@nas:1234");
}

TEST_F(NutChannelTest, ConnectsAgainAfterEveryKindOfFailure) {
  // Unreachable twice, then answers that end the connection one by one.
  transport.connectResults = {NetResult::Failed, NetResult::TimedOut};
  transport.server = [](int n, const std::string&) -> std::string {
    switch (n) {
      case 1: return "";                          // no answer in time
      case 2: return FakeNutTransport::kHangUp;   // upsd went away
      case 3: return "VAR other ups.status \"OB\"\n";  // out of step
      case 4: return std::string(2000, 'x');      // no line end in sight
      default: return Status("OB");
    }
  };
  ASSERT_EQ(Open(), kErrorSuccess);
  ASSERT_TRUE(sink.WaitForPosts(1));
  channel.Close();
  EXPECT_EQ(transport.Count("connect"), 7);  // two refused, five that answer
  EXPECT_EQ(transport.Count("disconnect"), 5);
}

TEST_F(NutChannelTest, AnswersInPiecesAreJoinedAndAnExtraLineIsDropped) {
  transport.chunk = 3;
  transport.server = [](int n, const std::string&) -> std::string {
    // The first request is answered twice; the lines come three bytes at a
    // time. Had the extra line been kept, every later answer would be one
    // request old.
    return n == 1 ? Status("OL") + Status("OL") : Status("OB");
  };
  ASSERT_EQ(Open(), kErrorSuccess);
  ASSERT_TRUE(sink.WaitForPosts(2));
  const auto bytes = Drain();
  channel.Close();
  ASSERT_GE(bytes.size(), std::size_t(2 * kTelegramBytes));
  EXPECT_EQ(bytes[2], 0);
  EXPECT_EQ(bytes[kTelegramBytes + 2], BATTERY_FLAG);
  EXPECT_EQ(transport.Count("connect"), 1);
}

TEST_F(NutChannelTest, CloseEndsAConnectThatHangs) {
  transport.blockConnect = true;
  ASSERT_EQ(Open(), kErrorSuccess);
  ASSERT_TRUE(transport.WaitFor("connect"));
  EXPECT_EQ(channel.Close(), kErrorSuccess);
  EXPECT_FALSE(channel.IsOpen());
  EXPECT_EQ(sink.Posts(), 0);
}

TEST_F(NutChannelTest, ChannelOperationsLikeASerialPort) {
  std::uint8_t byte = 0;
  std::uint32_t read = 7;
  EXPECT_EQ(channel.Read(&byte, 1, read, 0), kErrorInvalidHandle);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(channel.Purge(), kErrorInvalidHandle);
  EXPECT_EQ(channel.Close(), kErrorSuccess);
  EXPECT_EQ(Open(u"nut://nas/u ps"), kErrorFileNotFound);
  EXPECT_EQ(transport.Count("connect"), 0);

  transport.server = [](int, const std::string&) { return Status("OL"); };
  ASSERT_EQ(Open(), kErrorSuccess);
  EXPECT_EQ(Open(), kErrorAlreadyInitialized);
  EXPECT_EQ(channel.SetLineFormat(kBaud9600, kDataBits8, kNoParity, kOneStopBit), kErrorSuccess);
  EXPECT_EQ(channel.SetFlowControl(kHandshakeOff), kErrorSuccess);
  ASSERT_TRUE(sink.WaitForPosts(1));
  EXPECT_EQ(channel.Purge(), kErrorSuccess);
  channel.Close();
  // Nothing survives a close, however much was queued.
  EXPECT_EQ(Open(u"nut://nas/ups"), kErrorSuccess);
  channel.Close();
  EXPECT_TRUE(Drain().empty());
}

// ---- choosing the channel by port name ----

TEST(PortDispatchTest, NutAddressesByNameOrByMapping) {
  CallLog log;
  FakeRegistry registry(log);
  registry.SetString(kPortMapKeyPath, u"COM9", u"nut://nas.local/ups");
  registry.SetString(kPortMapKeyPath, u"COM3", u"/dev/ttyUSB0");
  registry.SetString(kPortMapKeyPath, u"COM4", u"nut://broken", kRegExpandSz);
  const PortMapping mapping = [&registry](const Text& port) {
    return ReadMappedPort(registry, port);
  };
  EXPECT_EQ(NutAddressForPort(u"COM9", mapping), Text(u"nut://nas.local/ups"));
  EXPECT_EQ(NutAddressForPort(u"nut://h/u", mapping), Text(u"nut://h/u"));
  EXPECT_EQ(NutAddressForPort(u"COM3", mapping), std::nullopt);
  EXPECT_EQ(NutAddressForPort(u"COM4", mapping), std::nullopt);  // not a plain string
  EXPECT_EQ(NutAddressForPort(u"COM1", mapping), std::nullopt);
  EXPECT_TRUE(registry.openHandles().empty());

  FakeSerialChannel serial(log);
  FakeSerialChannel nut(log);
  PortDispatchChannel channel(serial, nut, mapping);
  std::uint32_t read = 0;
  EXPECT_EQ(channel.Read(nullptr, 0, read, 0), kErrorInvalidHandle);
  EXPECT_EQ(channel.Close(), kErrorSuccess);

  ASSERT_EQ(channel.Open(u"COM9", 0, 0, 0, 0), kErrorSuccess);
  EXPECT_EQ(channel.Active(), &nut);
  EXPECT_EQ(nut.openPort, u"nut://nas.local/ups");
  EXPECT_EQ(channel.Open(u"COM1", 0, 0, 0, 0), kErrorAlreadyInitialized);
  channel.Close();
  EXPECT_FALSE(nut.IsOpen());

  ASSERT_EQ(channel.Open(u"COM3", 0, 0, 0, 0), kErrorSuccess);
  EXPECT_EQ(channel.Active(), &serial);
  EXPECT_EQ(serial.openPort, u"COM3");  // the serial channel resolves it itself
}

}  // namespace
}  // namespace veltora::test
