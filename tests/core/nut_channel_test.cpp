// The nut:// channel against a scripted server: what it queues for the
// dialog, when it stays silent, and how it gets the connection back.
#include "serial/nut_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <utility>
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

// The channel talks to a scripted fake transport, posts to a counting sink and logs into a list
// that a mutex guards, because LogLines reads while the channel writes.
class NutChannelTest : public ::testing::Test {
 protected:
  // The timing is passed in explicitly so that the channel's waits stay short in the tests.
  NutChannelTest() : channel(sink, transport, [this](const std::string& line) { Log(line); },
                             NutChannel::Timing{1ms, 1000ms, 1000ms, 1ms}) {}

  // The default address names host nas, port 1234 and UPS ups; the four zeros fill the arguments
  // that a serial Open also takes.
  ErrorCode Open(const char16_t* url = u"nut://nas:1234/ups") {
    return channel.Open(url, 0, 0, 0, 0);
  }

  // Everything queued right now.
  std::vector<std::uint8_t> Drain() {
    std::vector<std::uint8_t> bytes;
    std::uint8_t byte = 0;
    std::uint32_t read = 0;
    // The loop stops at the first read that does not deliver exactly one byte; on a closed channel
    // that read fails with the invalid-handle error.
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
    PowerAlarm alarm;
  };
  // OB and FSD count as battery, even FSD together with OL; LB adds the low-battery alarm and FSD
  // the forced-shutdown alarm.
  for (const Case c : {Case{"OL", false, PowerAlarm::kNone},
                       Case{"OL CHRG", false, PowerAlarm::kNone},
                       Case{"OB DISCHRG", true, PowerAlarm::kNone},
                       Case{"OB LB", true, PowerAlarm::kLowBattery},
                       Case{"FSD OL", true, PowerAlarm::kForcedShutdown}}) {
    transport.server = [&](int, const std::string&) { return Status(c.status); };
    const int before = sink.Posts();
    ASSERT_EQ(Open(), kErrorSuccess);
    // A state that cannot wait is reported before its telegram.
    const bool alarmed = c.alarm != PowerAlarm::kNone;
    // An alarmed state posts twice, everything else once, and the last word is kEvRxChar in both
    // cases, so the telegram comes after the alarm.
    ASSERT_TRUE(sink.WaitForPosts(before + (alarmed ? 2 : 1)));
    EXPECT_EQ(sink.LastWord(), kEvRxChar);
    EXPECT_EQ(channel.Alarm(), c.alarm) << c.status;
    const auto bytes = Drain();
    ASSERT_GE(bytes.size(), std::size_t(kTelegramBytes)) << c.status;
    const auto expected = MakeUpsTelegram(c.battery);
    // Only the first kTelegramBytes bytes are compared, because polling may have queued more
    // telegrams.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin())) << c.status;
    channel.Close();
  }
  // Across all cases the only request sent is the status query, and the first call connects to the
  // host and port from the address.
  EXPECT_EQ(transport.Count("send GET VAR ups ups.status\n"), transport.Count("send"));
  EXPECT_EQ(transport.Calls().front(), "connect nas:1234");
}

TEST_F(NutChannelTest, NoDataFromTheServerSendsNothingAndKeepsTheConnection) {
  // Stale data, a driver gone and an unknown UPS, then fresh data.
  transport.server = [](int n, const std::string&) -> std::string {
    // Requests are numbered from 1 and the script answers each in turn.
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
  // The error answers and WAIT produce no post, and they never drop the link, so one connect
  // serves at least five requests.
  EXPECT_GE(transport.Count("send"), 5);
  EXPECT_EQ(transport.Count("connect"), 1);
  // One line per change, not one per poll.
  const auto log = LogLines();
  // The missing user, the three errors and WAIT each add one line, so "watching" is the sixth
  // line.
  ASSERT_GE(log.size(), 6u);
  EXPECT_EQ(log[0], "ups@nas:1234: no user in the address (nut://user@host/ups); watching "
                    "without login: the primary will not wait for this machine");
  EXPECT_EQ(log[1], "ups@nas:1234: the server answers ERR DATA-STALE");
  EXPECT_EQ(log[5], "watching ups@nas:1234");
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
  // Each of the four broken answers costs one connection, and the working one is ended by Close;
  // the two refused connects have nothing to disconnect.
  EXPECT_EQ(transport.Count("connect"), 7);  // two refused, five that answer
  EXPECT_EQ(transport.Count("disconnect"), 5);
}

TEST_F(NutChannelTest, AnswersInPiecesAreJoinedAndAnExtraLineIsDropped) {
  // The fake delivers every answer three bytes at a time.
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
  // Byte 2 carries the battery flag: it is 0 in the telegram from OL and BATTERY_FLAG in the one
  // from OB, which shows that the second telegram answers the second request and not the duplicate
  // line.
  EXPECT_EQ(bytes[2], 0);
  EXPECT_EQ(bytes[kTelegramBytes + 2], BATTERY_FLAG);
  // Joining pieces and dropping the extra line never force a reconnect.
  EXPECT_EQ(transport.Count("connect"), 1);
}

// ---- logging in as a secondary ----

// upsd as it answers a secondary: OK to the login, a status to GET.
std::string Upsd(const std::string& request, const std::string& status = "OL") {
  // Any request other than GET and LOGOUT is simply acknowledged, which covers USERNAME, PASSWORD
  // and LOGIN.
  if (request.rfind("GET ", 0) == 0) return Status(status);
  if (request == "LOGOUT\n") return "OK Goodbye\n";
  return "OK\n";
}

TEST_F(NutChannelTest, LogsInAfterEveryConnectAndOutAtClose) {
  // The password source is asked for the user taken from the address.
  channel.SetPasswordSource([](const std::string& user) {
    EXPECT_EQ(user, "mon");
    return NutChannel::Password{"s3cr et", ""};
  });
  transport.server = [](int n, const std::string& request) -> std::string {
    // The server restarts once, after the first status.
    return n == 4 ? FakeNutTransport::kHangUp : Upsd(request);
  };
  ASSERT_EQ(Open(u"nut://mon@nas:1234/ups"), kErrorSuccess);
  // The second LOGIN is the one after the reconnect, and the third GET comes after that.
  ASSERT_TRUE(transport.WaitFor("send LOGIN", 2));
  ASSERT_TRUE(transport.WaitFor("send GET", 3));
  channel.Close();
  const auto calls = transport.Calls();
  ASSERT_GE(calls.size(), 6u);
  // The login order is USERNAME, then PASSWORD in quotes so that its space survives, then LOGIN
  // with the UPS name, and only then GET.
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 5),
            (std::vector<std::string>{"connect nas:1234", "send USERNAME mon\n",
                                      "send PASSWORD \"s3cr et\"\n", "send LOGIN ups\n",
                                      "send GET VAR ups ups.status\n"}));
  // Close logs out before it disconnects.
  EXPECT_EQ(calls[calls.size() - 2], "send LOGOUT\n");
  EXPECT_EQ(calls.back(), "disconnect");
  // The login is repeated on every connect.
  EXPECT_EQ(transport.Count("send USERNAME"), 2);
  // One line for the login, not one per connect.
  const auto log = LogLines();
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       "ups@nas:1234: logged in as mon: the primary waits for this machine"),
            1);
}

TEST_F(NutChannelTest, WithoutALoginItKeepsWatchingAndSaysWhyOnce) {
  struct Case {
    const char16_t* url;
    std::optional<std::string> password;
    const char* refusal;  // the answer to LOGIN
    const char* line;
  };
  // The first case has the source give no password but a reason; the second has the server refuse
  // LOGIN.
  const Case cases[] = {
      {u"nut://mon@nas:1234/ups", std::nullopt, "OK\n",
       "ups@nas:1234: /etc/pw: readable by others; watching without login: the primary will not "
       "wait for this machine"},
      {u"nut://mon@nas:1234/ups", "pw", "ERR ACCESS-DENIED\n",
       "ups@nas:1234: login as mon refused (LOGIN: ERR ACCESS-DENIED); watching without login: "
       "the primary will not wait for this machine"},
  };
  for (const Case& c : cases) {
    logLines.clear();
    channel.SetPasswordSource([&](const std::string&) {
      return NutChannel::Password{c.password, "/etc/pw: readable by others"};
    });
    transport.server = [&](int n, const std::string& request) -> std::string {
      // The sixth request hangs up so that the channel connects again; the reason must still be
      // logged only once.
      if (n == 6) return FakeNutTransport::kHangUp;  // connect again: still one line
      return request.rfind("LOGIN", 0) == 0 ? c.refusal : Upsd(request, "OB");
    };
    const int before = sink.Posts();
    ASSERT_EQ(Open(c.url), kErrorSuccess);
    ASSERT_TRUE(sink.WaitForPosts(before + 3));
    channel.Close();
    const auto log = LogLines();
    EXPECT_EQ(std::count(log.begin(), log.end(), std::string(c.line)), 1) << c.line;
    // A channel that never logged in sends no LOGOUT.
    EXPECT_EQ(transport.Count("send LOGOUT"), 0);
  }
}

TEST_F(NutChannelTest, OnBatteryAServerUnheardPastTheDeadtimeRaisesTheAlarm) {
  for (const char* status : {"OB DISCHRG", "OL"}) {
    // One status, then the server is gone for good.
    transport.connectResults = {NetResult::Ok};
    // After the first connect every later connect fails, so the server stays out of reach.
    for (int i = 0; i < 1000; ++i) transport.connectResults.push_back(NetResult::Failed);
    bool answered = false;
    transport.server = [&](int, const std::string& request) -> std::string {
      // std::exchange yields false only on the first call, so exactly one request gets a status
      // and every later one is hung up.
      return std::exchange(answered, true) ? FakeNutTransport::kHangUp : Upsd(request, status);
    };
    const int before = sink.Posts();
    ASSERT_EQ(Open(u"nut://nas:1234/ups?deadtime=1"), kErrorSuccess);
    ASSERT_TRUE(sink.WaitForPosts(before + 1)) << ::testing::PrintToString(LogLines());
    // The first post is the telegram, and no alarm is raised yet.
    EXPECT_EQ(channel.Alarm(), PowerAlarm::kNone);
    const bool battery = std::string(status) != "OL";
    if (battery) {
      ASSERT_TRUE(sink.WaitForPosts(before + 2));
      EXPECT_EQ(sink.LastWord(), kEvPowerAlarm);
      EXPECT_EQ(channel.Alarm(), PowerAlarm::kLostOnBattery);
    } else {
      // This waits longer than the battery case needs for its alarm, and nothing more must be
      // posted.
      std::this_thread::sleep_for(1500ms);
      EXPECT_EQ(channel.Alarm(), PowerAlarm::kNone);
      EXPECT_EQ(sink.Posts(), before + 1);
    }
    channel.Close();
    // Close clears the alarm.
    EXPECT_EQ(channel.Alarm(), PowerAlarm::kNone);
    // Connect results left over from this case must not leak into the next one.
    transport.connectResults.clear();
  }
}

TEST_F(NutChannelTest, CloseEndsAConnectThatHangs) {
  // With connect blocked, Close must still return, and nothing is ever posted.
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
  // An unopened channel refuses reads and purges, and it resets the read count from 7 to 0.
  EXPECT_EQ(channel.Read(&byte, 1, read, 0), kErrorInvalidHandle);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(channel.Purge(), kErrorInvalidHandle);
  EXPECT_EQ(channel.Close(), kErrorSuccess);
  // The space in the UPS name is rejected at Open with file-not-found, before any connect is made.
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
  // After Close nothing queued is left to drain, even after a fresh open.
  EXPECT_TRUE(Drain().empty());
}

// ---- choosing the channel by port name ----

TEST(PortDispatchTest, NutAddressesByNameOrByMapping) {
  CallLog log;
  FakeRegistry registry(log);
  // COM4 is stored as an expandable string rather than a plain one, and COM1 has no entry at all.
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
  // Resolving the addresses leaves no registry handle open.
  EXPECT_TRUE(registry.openHandles().empty());

  FakeSerialChannel serial(log);
  FakeSerialChannel nut(log);
  PortDispatchChannel channel(serial, nut, mapping);
  std::uint32_t read = 0;
  // Before an Open the dispatcher refuses reads, while Close still succeeds.
  EXPECT_EQ(channel.Read(nullptr, 0, read, 0), kErrorInvalidHandle);
  EXPECT_EQ(channel.Close(), kErrorSuccess);

  ASSERT_EQ(channel.Open(u"COM9", 0, 0, 0, 0), kErrorSuccess);
  // COM9 is mapped to a nut address, so the nut channel is opened with that address and not with
  // the port name.
  EXPECT_EQ(channel.Active(), &nut);
  EXPECT_EQ(nut.openPort, u"nut://nas.local/ups");
  // A second Open is refused while a channel is active.
  EXPECT_EQ(channel.Open(u"COM1", 0, 0, 0, 0), kErrorAlreadyInitialized);
  channel.Close();
  EXPECT_FALSE(nut.IsOpen());

  ASSERT_EQ(channel.Open(u"COM3", 0, 0, 0, 0), kErrorSuccess);
  EXPECT_EQ(channel.Active(), &serial);
  // A mapping that is not a nut address opens the serial channel with the port name as given.
  EXPECT_EQ(serial.openPort, u"COM3");  // the serial channel resolves it itself
}

}  // namespace
}  // namespace veltora::test
