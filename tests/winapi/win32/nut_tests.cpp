// The nut:// channel over Winsock, and Veltora.exe's choice of channel by
// port name, against a small NUT server on a free loopback port that answers
// GET VAR with the status the test sets.
#include "base/win32/win32_api.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <wincred.h>

#include "serial/nut_channel.h"
#include "tests/fakes/fake_nut_transport.h"
#include "serial/win32/win32_port_channel.h"
#include "serial/win32/winsock_nut_transport.h"
#include "settings/port_map.h"
#include "tests/fakes/fakes.h"
#include "ups/telegram_decoder.h"

namespace veltora::win32 {
namespace {

using namespace std::chrono_literals;

// Answers each "GET VAR ups ups.status" line with the answer currently set;
// an empty answer leaves the request unanswered. HangUp() drops the client.
class LoopbackNutServer {
 public:
  LoopbackNutServer() {
    WSADATA data{};
    // Winsock must be started before socket() can be called, and the destructor's WSACleanup
    // balances this call. The address is zero-initialised, so bind gets port 0 and the system
    // picks a free loopback port. getsockname then reads that port back into m_port for Url().
    WSAStartup(MAKEWORD(2, 2), &data);
    m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof address;
    bind(m_listener, reinterpret_cast<sockaddr*>(&address), len);
    // The backlog lets a reconnect wait in the queue while Serve is still finishing with the
    // previous client, since it handles only one at a time.
    listen(m_listener, 4);
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &len);
    m_port = ntohs(address.sin_port);
    // The thread starts last, after m_listener and m_port are set.
    m_thread = std::thread([this] { Serve(); });
  }
  // The order matters. m_stop is set first. Closing the listener makes a blocked accept fail, so
  // Serve returns. HangUp makes a blocked recv return, so the loop sees m_stop. After both, join
  // can finish.
  ~LoopbackNutServer() {
    m_stop = true;
    closesocket(m_listener);
    HangUp();
    m_thread.join();
    WSACleanup();
  }

  std::string Url() const { return "nut://127.0.0.1:" + std::to_string(m_port) + "/ups"; }
  // The answer applies to the next status request. An empty line keeps the server silent on status
  // requests, while login lines are still answered.
  void Answer(const std::string& line) {
    std::lock_guard lock(m_mutex);
    m_answer = line;
  }
  // Shutting down both directions makes Serve's recv return, so that client is closed and Serve
  // goes back to accept. The lock keeps Serve from swapping m_client meanwhile. With no client
  // connected, nothing happens.
  void HangUp() {
    std::lock_guard lock(m_mutex);
    if (m_client != INVALID_SOCKET) shutdown(m_client, SD_BOTH);
  }
  // A count of 2 or more shows that the channel connected again.
  int Accepted() const { return m_accepted.load(); }
  // Every line the server was sent, in order.
  std::vector<std::string> Lines() {
    // Returns a copy taken under the lock, because Serve appends to the list from its own thread.
    std::lock_guard lock(m_mutex);
    return m_lines;
  }

 private:
  void Serve() {
    while (!m_stop) {
      SOCKET client = accept(m_listener, nullptr, nullptr);
      // Accept fails once the destructor has closed the listener, and that ends the thread.
      if (client == INVALID_SOCKET) return;
      ++m_accepted;
      {
        std::lock_guard lock(m_mutex);
        m_client = client;
      }
      std::string pending;
      char buffer[256];
      for (;;) {
        const int n = recv(client, buffer, sizeof buffer, 0);
        // Zero means the client closed or HangUp shut the socket; a negative value is an error.
        // Either one ends this client.
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        // Bytes collect in pending until a newline arrives. So several lines in one recv are each
        // answered in order, and a line split across recvs is answered once it is complete.
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
          const std::string line = pending.substr(0, end);
          // The match is exact, so any other spelling of the request falls to the unknown-command
          // answer.
          const bool ours = line == "GET VAR ups ups.status";
          // Login lines get "OK" whatever their values, so credentials are checked only through
          // the lines recorded in m_lines.
          const bool login = line.rfind("USERNAME ", 0) == 0 ||
                             line.rfind("PASSWORD ", 0) == 0 || line == "LOGIN ups" ||
                             line == "LOGOUT";
          pending.erase(0, end + 1);
          std::string answer;
          {
            std::lock_guard lock(m_mutex);
            // Every line, whether answered or not, is recorded for Lines().
            m_lines.push_back(line);
            answer = ours ? m_answer : login ? "OK" : "ERR UNKNOWN-COMMAND";
          }
          // An empty answer sends nothing, so the client's read waits out its own time-out.
          if (!answer.empty()) {
            answer += "\n";
            send(client, answer.data(), static_cast<int>(answer.size()), 0);
          }
        }
      }
      {
        std::lock_guard lock(m_mutex);
        // Cleared before the socket is closed, so HangUp never shuts down a handle that is already
        // closed.
        m_client = INVALID_SOCKET;
      }
      closesocket(client);
    }
  }

  SOCKET m_listener = INVALID_SOCKET;
  std::uint16_t m_port = 0;
  std::thread m_thread;
  // Atomic because the destructor sets it while Serve reads it.
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_accepted{0};
  // Guards m_client, m_answer and m_lines, which both the test thread and Serve touch.
  std::mutex m_mutex;
  SOCKET m_client = INVALID_SOCKET;
  std::string m_answer;
  std::vector<std::string> m_lines;
};

using test::DecodingSink;

// Widens each byte to one character, so only ASCII input converts as written.
Text Wide(const std::string& ascii) { return Text(ascii.begin(), ascii.end()); }

class NutWinsockTest : public ::testing::Test {
 protected:
  // Decoder state is reset around each test, so telegrams from one test cannot carry into the
  // next.
  void SetUp() override { TelegramDecoder::ResetProcessState(); }
  void TearDown() override { TelegramDecoder::ResetProcessState(); }
};

TEST_F(NutWinsockTest, FollowsTheStatusAndConnectsAgainAfterAHangUp) {
  LoopbackNutServer server;
  server.Answer("VAR ups ups.status \"OL\"");
  DecodingSink sink;
  WinsockNutTransport transport;
  NutChannel channel(sink, transport, {}, NutChannel::Timing{100ms, 5s, 5s, 100ms});
  ASSERT_EQ(channel.Open(Wide(server.Url()), 0, 0, 0, 0), kErrorSuccess);
  // The expected flag is true for the statuses containing OB and false for those containing only
  // OL.
  EXPECT_TRUE(sink.WaitForTelegram(channel, false)) << "OL";
  server.Answer("VAR ups ups.status \"OB LB\"");
  EXPECT_TRUE(sink.WaitForTelegram(channel, true)) << "OB LB";

  // The error covers any status request still answered on the old connection before the hang-up
  // takes effect. The "OL CHRG" telegram can then come only after the reconnect.
  server.Answer("ERR DATA-STALE");
  server.HangUp();
  server.Answer("VAR ups ups.status \"OL CHRG\"");
  EXPECT_TRUE(sink.WaitForTelegram(channel, false)) << "OL after the hang-up";
  EXPECT_GE(server.Accepted(), 2);
  EXPECT_EQ(channel.Close(), kErrorSuccess);
}

TEST_F(NutWinsockTest, CloseDoesNotWaitForASilentServer) {
  LoopbackNutServer server;  // answers nothing
  DecodingSink sink;
  WinsockNutTransport transport;
  // Time-outs far beyond the test's own: only Interrupt can end the wait.
  NutChannel channel(sink, transport, {}, NutChannel::Timing{1s, 600s, 600s, 1s});
  ASSERT_EQ(channel.Open(Wide(server.Url()), 0, 0, 0, 0), kErrorSuccess);
  // Waits up to about 2 s (200 × 10 ms) for the connection, so Close has to interrupt a pending
  // request rather than the connect.
  for (int i = 0; i < 200 && server.Accepted() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(channel.Close(), kErrorSuccess);
  EXPECT_EQ(sink.Posts(), 0);
}

TEST_F(NutWinsockTest, ThePortsMappingChoosesTheNutChannel) {
  LoopbackNutServer server;
  server.Answer("VAR ups ups.status \"OB\"");
  test::CallLog log;
  test::FakeRegistry registry(log);
  // Maps the port name COM9 to the server's URL in the fake registry, so opening COM9 goes to the
  // NUT channel.
  registry.SetString(kPortMapKeyPath, u"COM9", Wide(server.Url()));
  DecodingSink sink;
  Win32PortChannel ports(sink, registry);
  ASSERT_EQ(ports.Channel().Open(u"COM9", 0, 0, 0, 0), kErrorSuccess);
  EXPECT_TRUE(sink.WaitForTelegram(ports.Channel(), true));
  EXPECT_EQ(ports.Channel().Close(), kErrorSuccess);
  // An unmapped name still goes to the COM ports, where COM99 is not.
  EXPECT_NE(ports.Channel().Open(u"COM99", 0, 0, 0, 0), kErrorSuccess);
}

// A listener on a free port of 127.0.0.1 that never accepts.
struct SilentListener {
  // Binds port 0 on loopback but never accepts. ok is true only if bind, listen and getsockname
  // all succeed, and address then holds the chosen port.
  explicit SilentListener(int backlog) {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
    fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof address;
    ok = bind(fd, reinterpret_cast<sockaddr*>(&address), len) == 0 && listen(fd, backlog) == 0 &&
         getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len) == 0;
  }
  ~SilentListener() {
    closesocket(fd);
    WSACleanup();
  }
  WinsockAddress Address() const {
    WinsockAddress a;
    // Copies the sockaddr_in into the storage with its exact length, the form the resolver given
    // to WinsockNutTransport returns.
    std::memcpy(&a.storage, &address, sizeof address);
    a.length = sizeof address;
    return a;
  }
  SOCKET fd = INVALID_SOCKET;
  bool ok = false;
  sockaddr_in address{};
};

TEST_F(NutWinsockTest, AnAddressThatDropsPacketsLeavesTimeForTheNext) {
  // A full backlog drops further connection requests, as a black-holed
  // address would.
  SilentListener full(0);
  ASSERT_TRUE(full.ok);
  // With backlog 0 this connection takes the queue's slot, so the transport's later attempt on
  // full gets no answer.
  const SOCKET queued = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_EQ(connect(queued, reinterpret_cast<const sockaddr*>(&full.address), sizeof full.address),
            0);
  SilentListener serving(4);
  ASSERT_TRUE(serving.ok);
  // The resolver ignores the host and port it is given and always lists full before serving.
  WinsockNutTransport transport([&](const std::string&, std::uint16_t) {
    return WinsockAddresses{{full.Address(), serving.Address()}, 0};
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(transport.Connect("nas.example", 3493, 4s), NetResult::Ok) << transport.LastError();
  // Connect must give up on full early enough to reach serving inside the 4 s allowed.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  transport.Disconnect();
  closesocket(queued);
}

// The password of the address's user comes from this user's credential
// store; with it Veltora.exe logs in as a secondary and out at Close.
TEST_F(NutWinsockTest, LogsInWithThePasswordFromTheCredentialStore) {
  const std::wstring target = L"Veltora/nut/veltora";
  // Removes any leftover credential so the first read finds none. A failed delete is ignored
  // because an absent credential is the state wanted here.
  CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0);
  EXPECT_EQ(ReadStoredNutPassword("veltora").problem,
            "no password in this user's credential store (cmdkey /generic:Veltora/nut/veltora "
            "/user:veltora /pass)");
  // The blob is UTF-16 without a terminator, so its size in bytes is 7 characters × 2 = 14. The
  // space tests how the password is sent.
  std::u16string secret = u"s3cr et";
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = const_cast<wchar_t*>(target.c_str());
  credential.UserName = const_cast<wchar_t*>(L"veltora");
  credential.CredentialBlob = reinterpret_cast<BYTE*>(secret.data());
  credential.CredentialBlobSize = static_cast<DWORD>(secret.size() * sizeof(char16_t));
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  ASSERT_TRUE(CredWriteW(&credential, 0));
  EXPECT_EQ(ReadStoredNutPassword("veltora").password, std::optional<std::string>("s3cr et"));

  LoopbackNutServer server;
  server.Answer("VAR ups ups.status \"OL\"");
  test::CallLog log;
  test::FakeRegistry registry(log);
  std::string url = server.Url();
  url.insert(std::string("nut://").size(), "veltora@");
  registry.SetString(kPortMapKeyPath, u"COM9", Wide(url));
  DecodingSink sink;
  {
    Win32PortChannel ports(sink, registry);
    ASSERT_EQ(ports.Channel().Open(u"COM9", 0, 0, 0, 0), kErrorSuccess);
    EXPECT_TRUE(sink.WaitForTelegram(ports.Channel(), false));
    EXPECT_EQ(ports.Channel().Close(), kErrorSuccess);
  }
  CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0);
  // LOGOUT may arrive after Close returns, so this polls for up to about 2 s.
  for (int i = 0; i < 200 && server.Lines().back() != "LOGOUT"; ++i)
    std::this_thread::sleep_for(10ms);
  const std::vector<std::string> lines = server.Lines();
  ASSERT_GE(lines.size(), 5u);
  // The login sequence must come before the first status request, with the password sent in double
  // quotes.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
            (std::vector<std::string>{"USERNAME veltora", "PASSWORD \"s3cr et\"", "LOGIN ups",
                                      "GET VAR ups ups.status"}));
  EXPECT_EQ(lines.back(), "LOGOUT");
}

}  // namespace
}  // namespace veltora::win32
