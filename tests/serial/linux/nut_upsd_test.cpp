// The nut:// channel over POSIX sockets against Debian's real upsd, serving
// NUT's dummy-ups driver from a private folder on a free port of 127.0.0.1.
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "serial/linux/posix_nut_transport.h"
#include "serial/nut_channel.h"
#include "tests/fakes/fake_nut_transport.h"
#include "ups/telegram_decoder.h"

namespace veltora {
namespace {

using namespace std::chrono_literals;

// Addresses are ASCII.
Text Wide(const std::string& ascii) { return Text(ascii.begin(), ascii.end()); }

using test::DecodingSink;

// The channel's log lines, for what it only tells there.
class LogLines {
 public:
  NutChannel::Log Writer() {
    return [this](const std::string& line) {
      std::lock_guard lock(m_mutex);
      m_lines.push_back(line);
      m_changed.notify_all();
    };
  }
  // Waits for a line that holds either text.
  bool WaitFor(const std::string& one, const std::string& other) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, 30s, [&] {
      for (const auto& line : m_lines)
        if (line.find(one) != std::string::npos || line.find(other) != std::string::npos)
          return true;
      return false;
    });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_lines;
};

class NutUpsdTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) return;
    s_folder = std::filesystem::temp_directory_path() /
               ("veltora-nut-" + std::to_string(::getpid()));
    std::filesystem::create_directories(s_folder);
    ASSERT_EQ(Helper("start", "> /dev/null"), 0);
  }
  static void TearDownTestSuite() {
    if (s_folder.empty()) return;
    Helper("stop");
    std::filesystem::remove_all(s_folder);
  }
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "upsd and dummy-ups are started as root";
    TelegramDecoder::ResetProcessState();
  }
  void TearDown() override { TelegramDecoder::ResetProcessState(); }

  // Runs the server helper: verb, the private folder, then the rest.
  static int Helper(const std::string& verb, const std::string& rest = "") {
    const std::string cmd =
        std::string(VELTORA_NUT_SERVER) + " " + verb + " " + s_folder.string() + " " + rest;
    return std::system(cmd.c_str());
  }
  static std::string Url(const std::string& ups = "ups") {
    std::ifstream in(s_folder / "port");
    std::string port;
    in >> port;
    return "nut://127.0.0.1:" + port + "/" + ups;
  }

  static inline std::filesystem::path s_folder;
};

TEST_F(NutUpsdTest, FollowsTheServedStatusAndComesBackAfterUpsdRestarts) {
  DecodingSink sink;
  PosixNutTransport transport;
  LogLines log;
  NutChannel channel(sink, transport, log.Writer());
  DecodingSink unknownSink;
  PosixNutTransport unknownTransport;
  NutChannel unknown(unknownSink, unknownTransport, {});
  ASSERT_EQ(unknown.Open(Wide(Url("nosuch")), 0, 0, 0, 0), kErrorSuccess);

  ASSERT_EQ(Helper("status", "OL"), 0);
  ASSERT_EQ(channel.Open(Wide(Url()), 0, 0, 0, 0), kErrorSuccess);
  EXPECT_TRUE(sink.WaitForTelegram(channel, false)) << "OL";
  ASSERT_EQ(Helper("status", "'OB DISCHRG'"), 0);
  EXPECT_TRUE(sink.WaitForTelegram(channel, true)) << "OB DISCHRG";
  ASSERT_EQ(Helper("status", "OL"), 0);
  EXPECT_TRUE(sink.WaitForTelegram(channel, false)) << "OL again";
  ASSERT_EQ(Helper("status", "'OB LB'"), 0);
  EXPECT_TRUE(sink.WaitForTelegram(channel, true)) << "OB LB";
  ASSERT_EQ(Helper("status", "OL"), 0);
  EXPECT_TRUE(sink.WaitForTelegram(channel, false)) << "OL after LB";
  // A forced shutdown counts as battery even beside OL.
  ASSERT_EQ(Helper("status", "'FSD OL'"), 0);
  EXPECT_TRUE(sink.WaitForTelegram(channel, true)) << "FSD OL";

  // The driver goes: upsd has no fresh data, and says so.
  ASSERT_EQ(Helper("stop-driver"), 0);
  EXPECT_TRUE(log.WaitFor("ERR DATA-STALE", "ERR DRIVER-NOT-CONNECTED"));
  ASSERT_EQ(Helper("status", "'OB DISCHRG'"), 0);
  ASSERT_EQ(Helper("start-driver"), 0);
  EXPECT_TRUE(sink.WaitForTelegram(channel, true)) << "OB once the driver is back";

  // upsd goes away and comes back: the channel connects again by itself.
  ASSERT_EQ(Helper("stop-upsd"), 0);
  ASSERT_EQ(Helper("status", "OB"), 0);
  ASSERT_EQ(Helper("start-upsd"), 0);
  EXPECT_TRUE(sink.WaitForTelegram(channel, true)) << "OB after upsd restarted";
  channel.Close();

  // A UPS the server does not know is answered with ERR UNKNOWN-UPS: nothing
  // reached the dialog all along.
  unknown.Close();
  EXPECT_EQ(unknownSink.Posts(), 0);
}

// The clients upsd counts as logged in to the UPS, one address a line.
std::string Clients(const std::string& url) {
  const std::string where = "ups@" + url.substr(std::string("nut://").size(),
                                                 url.rfind('/') - std::string("nut://").size());
  std::string out;
  if (FILE* p = ::popen(("upsc -c " + where + " 2>/dev/null").c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
    ::pclose(p);
  }
  return out;
}

TEST_F(NutUpsdTest, ASecondaryIsCountedWhileOpenAndNotAfterClose) {
  DecodingSink sink;
  PosixNutTransport transport;
  LogLines log;
  NutChannel channel(sink, transport, log.Writer());
  channel.SetPasswordSource(
      [](const std::string&) { return NutChannel::Password{"secondary-pw", ""}; });
  ASSERT_EQ(Helper("status", "OL"), 0);
  const std::string plain = Url();
  std::string url = plain;
  url.insert(std::string("nut://").size(), "veltora@");
  EXPECT_EQ(Clients(plain), "");
  ASSERT_EQ(channel.Open(Wide(url), 0, 0, 0, 0), kErrorSuccess);
  EXPECT_TRUE(sink.WaitForTelegram(channel, false));
  EXPECT_TRUE(log.WaitFor("logged in as veltora", "logged in as veltora"));
  EXPECT_EQ(Clients(plain), "127.0.0.1\n");
  // upsd restarts: the channel logs in again.
  ASSERT_EQ(Helper("stop-upsd"), 0);
  ASSERT_EQ(Helper("start-upsd"), 0);
  for (int i = 0; i < 100 && Clients(plain).empty(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Clients(plain), "127.0.0.1\n");
  channel.Close();
  EXPECT_EQ(Clients(plain), "");
}

// A listener on a free port of 127.0.0.1 that never accepts.
struct Listener {
  explicit Listener(int backlog) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof address;
    ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), len) == 0 &&
         ::listen(fd, backlog) == 0 &&
         ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len) == 0;
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
  SocketAddress Address() const {
    SocketAddress a;
    std::memcpy(&a.storage, &address, sizeof address);
    a.length = sizeof address;
    return a;
  }
  int fd = -1;
  bool ok = false;
  sockaddr_in address{};
};

TEST(NutSocketTest, AnAddressThatDropsPacketsLeavesTimeForTheNext) {
  // A full backlog: Linux drops further SYNs, as a black-holed address would.
  Listener full(0);
  ASSERT_TRUE(full.ok);
  const int queued = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(queued, reinterpret_cast<const sockaddr*>(&full.address),
                      sizeof full.address), 0);
  Listener serving(4);
  ASSERT_TRUE(serving.ok);

  PosixNutTransport transport([&](const std::string& host, std::uint16_t) {
    EXPECT_EQ(host, "nas.example");
    return NutAddresses{{full.Address(), serving.Address()}, ""};
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(transport.Connect("nas.example", 3493, 4s), NetResult::Ok) << transport.LastError();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  transport.Disconnect();

  // Only the black hole: the deadline holds, and says so.
  PosixNutTransport stuck([&](const std::string&, std::uint16_t) {
    return NutAddresses{{full.Address()}, ""};
  });
  EXPECT_EQ(stuck.Connect("nas.example", 3493, 300ms), NetResult::TimedOut);
  PosixNutTransport none([](const std::string&, std::uint16_t) {
    return NutAddresses{{}, "Name or service not known"};
  });
  EXPECT_EQ(none.Connect("nas.example", 3493, 1s), NetResult::Failed);
  EXPECT_EQ(none.LastError(), "Name or service not known");
  ::close(queued);
}

TEST(NutSocketTest, CloseDoesNotWaitForASilentServer) {
  // A listener that never accepts: the connection completes in its backlog,
  // and the request is never answered.
  Listener listener(4);
  ASSERT_TRUE(listener.ok);
  const sockaddr_in address = listener.address;

  DecodingSink sink;
  PosixNutTransport transport;
  // Time-outs far beyond the test's own: only Interrupt can end the wait.
  NutChannel channel(sink, transport, {}, NutChannel::Timing{1s, 600s, 600s, 1s});
  const std::string url = "nut://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/ups";
  ASSERT_EQ(channel.Open(Wide(url), 0, 0, 0, 0), kErrorSuccess);
  std::this_thread::sleep_for(200ms);  // let the request go out; the close must not care
  EXPECT_EQ(channel.Close(), kErrorSuccess);
  EXPECT_EQ(sink.Posts(), 0);
}

}  // namespace
}  // namespace veltora
