// The driver socket on a real Unix socket and sd-event loop: requests and
// broadcasts, and the bounds on lines, connections and unread output.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ups/nut/driver_socket.h"

namespace veltora {
namespace {

// Runs a DriverSocket on a real Unix socket in a temporary directory, with test clients on plain
// sockets and an sd-event loop that the fixture steps without blocking. The fixture wires the
// NutDriverState's broadcasts into the socket, so a state change reaches every client, and
// collects in log the lines the socket hands to its callback. Connect and Received pump the loop
// first, because the server accepts, reads and writes only inside it. Each test calls Listen
// before any Connect.
class DriverSocketTest : public ::testing::Test {
 protected:
  DriverSocketTest() {
    char dir[] = "/tmp/veltora-socket-XXXXXX";
    m_dir = mkdtemp(dir);
    path = m_dir + "/veltora-ups";
    sd_event_new(&event);
    // The server is emplaced before SetBroadcast, whose callback calls it; the pid given here is
    // what GETPID answers.
    server.emplace(event, state, "4711", [this](const std::string& line) { log.push_back(line); });
    state.SetBroadcast([this](const std::string& line) { server->Broadcast(line); });
    state.SetInfo("ups.status", "OL");
  }
  ~DriverSocketTest() override {
    for (int fd : m_clients) close(fd);
    // Clients are closed first, then the server goes, and only then is the event loop it
    // registered with released.
    server.reset();
    sd_event_unref(event);
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }

  int Connect() {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    m_clients.push_back(fd);
    Pump();
    return fd;
  }
  void Send(int fd, const std::string& text) {
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Runs the loop until it has nothing more to do; a local socket delivers
  // at once, so there is nothing to wait for.
  void Pump() {
    // A run with a zero timeout returns 0 when nothing is pending; the cap of 100 keeps a source
    // that stays ready from looping forever.
    for (int i = 0; i < 100 && sd_event_run(event, 0) > 0; ++i) {
    }
  }
  // What the client has received so far; "<closed>" once the server hung up.
  std::string Received(int fd) {
    Pump();
    std::string text;
    char buffer[4096];
    pollfd pfd{fd, POLLIN, 0};
    while (poll(&pfd, 1, 0) > 0) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0) return text + "<closed>";
      if (n < 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

  sd_event* event = nullptr;
  NutDriverState state;
  std::optional<DriverSocket> server;
  std::string path;
  std::vector<std::string> log;

 private:
  std::string m_dir;
  std::vector<int> m_clients;
};

TEST_F(DriverSocketTest, AnswersEachConnectionAndTellsEveryoneOfChanges) {
  ASSERT_EQ(server->Listen(path), "");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0660u);
  const int upsd = Connect();
  const int other = Connect();
  // The unfinished "PI" is held until "NG\n" arrives, so the two parts are answered as one PING.
  Send(upsd, "DUMPALL\nPI");
  EXPECT_EQ(Received(upsd), "SETINFO ups.status \"OL\"\nDATASTALE\nDUMPDONE\n");
  Send(upsd, "NG\n");
  EXPECT_EQ(Received(upsd), "PONG\n");
  // The change goes out as a broadcast to every connection, not only to the one that spoke.
  state.SetPower({true, false});
  EXPECT_EQ(Received(upsd), "SETINFO ups.status \"OB\"\n");
  EXPECT_EQ(Received(other), "SETINFO ups.status \"OB\"\n");
}

TEST_F(DriverSocketTest, AnOverlongLineIsSkippedAndTheConnectionGoesOn) {
  ASSERT_EQ(server->Listen(path), "");
  const int fd = Connect();
  // There is no newline, so the line stays open and the 700 y's below still belong to it; the
  // whole overlong line is skipped once it ends.
  Send(fd, std::string(DriverSocket::kMaxLineBytes + 500, 'x'));
  Pump();
  // GETPID is answered with the fixture's pid, the line with an unmatched quote gets no reply, and
  // PING still works afterwards.
  Send(fd, std::string(700, 'y') + "\nGETPID\n\"broken\nPING\n");
  EXPECT_EQ(Received(fd), "PID 4711\nPONG\n");
  EXPECT_EQ(log.size(), 2u);  // the long line, the broken one
}

TEST_F(DriverSocketTest, ConnectionsBeyondTheLimitAreClosedAtOnce) {
  ASSERT_EQ(server->Listen(path), "");
  std::vector<int> fds;
  for (std::size_t i = 0; i < DriverSocket::kMaxConnections; ++i) fds.push_back(Connect());
  const int extra = Connect();
  // The extra connection is accepted and closed at once, so its client reads end of stream.
  EXPECT_EQ(Received(extra), "<closed>");
  EXPECT_EQ(server->Connections(), DriverSocket::kMaxConnections);
  Send(fds.back(), "PING\n");
  EXPECT_EQ(Received(fds.back()), "PONG\n");
}

TEST_F(DriverSocketTest, APeerThatStopsReadingIsDropped) {
  ASSERT_EQ(server->Listen(path), "");
  Connect();  // never reads
  const int reader = Connect();
  const std::string value(800, 'v');
  // Each broadcast carries more than 800 bytes. The reader drains its share every round while the
  // silent peer's output piles up, until the server drops that peer and the loop ends.
  for (int i = 0; i < 2000 && server->Connections() == 2; ++i) {
    state.SetInfo("ups.test", value + std::to_string(i));
    Received(reader);
  }
  EXPECT_EQ(server->Connections(), 1u);
}

TEST_F(DriverSocketTest, ReplacesASocketLeftBehindButNotOneThatAnswers) {
  {
    // A socket file whose driver is gone.
    const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // Binding creates the socket file; closing without listening leaves a file that nobody answers
    // on.
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(stale);
  }
  ASSERT_EQ(server->Listen(path), "");
  NutDriverState second;
  DriverSocket rival(event, second, "1");
  EXPECT_EQ(rival.Listen(path), "another driver already serves " + path);
  const std::string file = path + ".txt";
  std::ofstream(file) << "x";
  EXPECT_EQ(rival.Listen(file), file + " exists and is not a socket");
  server.reset();
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "the socket file stays after the driver";
}

}  // namespace
}  // namespace veltora
