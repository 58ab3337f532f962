// veltora-upssim run as a real process; what it sends is framed by the same
// decoder the program uses.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ups/telegram_decoder.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using veltora::TelegramDecoder;

// Generous: the machines running this are shared and slow.
constexpr auto kPatience = 30s;

// Creates a fresh directory from the pattern: mkdtemp overwrites the trailing XXXXXX in place,
// which works because data() gives a writable buffer. A failure is only a non-fatal expectation,
// and the string is still returned.
std::string TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "upssim-test.XXXXXX").string();
  EXPECT_NE(mkdtemp(pattern.data()), nullptr);
  return pattern;
}

// Reads the whole file through its stream buffer. A file that cannot be opened yields an empty
// string rather than an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One run of the simulator: stdout on a pipe, stderr in a file, stdin from
// /dev/null or, for the keyboard, a terminal that becomes its controlling one.
class Sim {
 public:
  // The stderr path is computed before fork so the child can open it. A child that cannot take the
  // terminal exits with 126 and one whose execv fails exits with 127, so Wait reports either case
  // as a status instead of hanging.
  explicit Sim(std::vector<std::string> args, const std::string& terminal = {}) {
    m_dir = TempDir();
    m_errPath = m_dir + "/stderr";
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the exec'd program; only the dup2 copy on stdout
    // survives the exec.
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    m_pid = fork();
    if (m_pid == 0) {
      if (terminal.empty()) {
        // With stdin on /dev/null the program has no terminal to read keys from.
        dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
      } else {
        // A session of its own with the terminal in the foreground, as in a shell.
        setsid();
        const int tty = open(terminal.c_str(), O_RDWR);
        if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(126);
        dup2(tty, STDIN_FILENO);
      }
      // dup2 clears close-on-exec on the new descriptor, so stdout stays open across execv while
      // the original out[1] closes.
      dup2(out[1], STDOUT_FILENO);
      dup2(open(m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
      // argv[0] is the program path. The other entries point into the child's own copy of args,
      // which stays alive until execv replaces the process.
      std::vector<char*> argv{const_cast<char*>(UPSSIM_PATH)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(UPSSIM_PATH, argv.data());
      _exit(127);
    }
    // The parent must drop its write end; otherwise Stdout and ReadLine would never see end of
    // file after the simulator exits.
    close(out[1]);
    m_out = out[0];
  }

  // m_pid is positive only while the child has not been reaped, so a process that Wait already
  // collected is not signalled again.
  ~Sim() {
    if (m_pid > 0) Stop();
    close(m_out);
    std::filesystem::remove_all(m_dir);
  }

  // The next line of standard output; empty at its end or after kPatience.
  std::string ReadLine() {
    // Polls in 100 ms slices so the deadline is rechecked even when nothing arrives.
    std::string line;
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      pollfd pfd{m_out, POLLIN, 0};
      if (poll(&pfd, 1, 100) <= 0) continue;
      // Reads one byte at a time so nothing after the newline is taken from the pipe; the next
      // ReadLine starts exactly at the following line.
      char c = 0;
      // End of file or a read error ends the line. A partial line is dropped and an empty string
      // returned, so callers treat a missing path as failure.
      if (read(m_out, &c, 1) != 1) break;
      if (c == '\n') return line;
      line.push_back(c);
    }
    return {};
  }

  // m_out is blocking, so this returns only at end of file. The tests call it only after Wait has
  // seen the process exit.
  std::string Stdout() {
    std::string all;
    char buffer[256];
    ssize_t n = 0;
    while ((n = read(m_out, buffer, sizeof buffer)) > 0) all.append(buffer, std::size_t(n));
    return all;
  }

  std::string Stderr() const { return ReadFile(m_errPath); }
  void Signal(int signo) const { kill(m_pid, signo); }

  // Exit status after it has ended by itself; -1 if it does not end in time.
  int Wait() {
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      int status = 0;
      const pid_t done = waitpid(m_pid, &status, WNOHANG);
      if (done == m_pid) {
        m_pid = -1;
        // Death by a signal is reported shell-style as 128 plus the signal number, so SIGTERM
        // gives 143; a clean exit gives its own status. Clearing m_pid first stops later calls
        // from signalling a pid that may be reused.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  // Asks politely with SIGTERM, then escalates to SIGKILL and a blocking reap if the process
  // outlives kPatience. It returns -1 in that case, and otherwise the status Wait saw.
  int Stop() {
    Signal(SIGTERM);
    const int status = Wait();
    if (status == -1) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
      m_pid = -1;
    }
    return status;
  }

  const std::string& Dir() const { return m_dir; }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_dir;
  std::string m_errPath;
};

// One decoded telegram. data is the decoder's payload; start and end are the raw code bytes that
// framed it on the line.
struct Frame {
  std::array<std::uint8_t, veltora::kTelegramDataBytes> data{};
  char start = 0;
  char end = 0;
  std::size_t endsAt = 0;  // index of the end code in everything read
  // The power state is a single flag bit in the first payload byte.
  bool Battery() const { return (data[0] & veltora::BATTERY_FLAG) != 0; }
  // The second payload byte carries the telegram's running number, read as 0 to 255.
  int Sequence() const { return data[1]; }
};

// Reads a line and frames what arrives with the program's decoder.
class Receiver {
 public:
  // The decoder is called through static functions, so its state belongs to the whole process.
  // Resetting it here keeps bytes left by an earlier Receiver from merging into this one's first
  // telegram.
  explicit Receiver(int fd) : m_fd(fd) { TelegramDecoder::ResetProcessState(); }

  // Reads until `done` holds for the frames so far; false after kPatience or
  // when the line is gone.
  bool ReadUntil(const std::function<bool(const std::vector<Frame>&)>& done) {
    const auto deadline = Clock::now() + kPatience;
    // done is checked before each read, so a condition that already holds returns true without
    // touching the line.
    while (!done(frames)) {
      if (Clock::now() > deadline || hungUp) return false;
      pollfd pfd{m_fd, POLLIN, 0};
      if (poll(&pfd, 1, 100) <= 0) continue;
      std::uint8_t buffer[256];
      const ssize_t n = read(m_fd, buffer, sizeof buffer);
      if (n <= 0) {
        // The line descriptors are non-blocking, so EAGAIN only means nothing is there yet.
        if (n < 0 && errno == EAGAIN) continue;
        hungUp = true;  // EIO or end of file: the other side closed
        continue;
      }
      // One read may hold several telegrams, so more frames than requested can be collected.
      for (ssize_t i = 0; i < n; ++i) Feed(buffer[i]);
    }
    return true;
  }

  // Succeeds once at least count frames exist; there may be more.
  bool ReadFrames(std::size_t count) {
    return ReadUntil([count](const std::vector<Frame>& f) { return f.size() >= count; });
  }

  std::vector<Frame> frames;
  std::vector<std::uint8_t> raw;
  bool hungUp = false;

 private:
  // raw keeps every byte, noise included, so tests can check positions.
  void Feed(std::uint8_t byte) {
    raw.push_back(byte);
    if (!TelegramDecoder::Feed(byte, m_data)) return;
    // Acknowledges the frame to the decoder before the next byte is fed.
    TelegramDecoder::FrameHandled();
    Frame f;
    f.data = m_data;
    // A tick's telegram spans 24 bytes: a leading byte, the start code, then the payload, ending
    // with the end code. With the end code at raw.size()-1, the start code lies at raw.size()-23.
    f.start = char(raw[raw.size() - 23]);
    f.end = char(byte);
    f.endsAt = raw.size() - 1;
    frames.push_back(f);
  }

  int m_fd;
  std::array<std::uint8_t, veltora::kTelegramDataBytes> m_data{};
};

// The power states in the order they were seen, repeats folded.
std::string States(const std::vector<Frame>& frames) {
  std::string states;
  for (const Frame& f : frames) {
    const char s = f.Battery() ? 'B' : 'M';
    if (states.empty() || states.back() != s) states.push_back(s);
  }
  return states;
}

// O_NOCTTY keeps the test from acquiring the pty as its controlling terminal. O_NONBLOCK gives the
// EAGAIN that Receiver expects. O_CLOEXEC keeps a simulator forked later from holding this line
// open across its exec.
int OpenLine(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path << ": " << std::strerror(errno);
  return fd;
}

// A pseudo-terminal of the test's own for --device: held open before the
// simulator starts, so not a byte is missed.
struct TestPty {
  // The master is made non-blocking so Receiver can poll it like a line opened with OpenLine.
  TestPty() {
    EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    (void)fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~TestPty() {
    close(master);
    close(slave);
  }
  int master = -1;
  int slave = -1;
  // openpty writes the slave's path here; it is handed to the simulator as --device.
  char name[256] = {};
};

// --- power switching -------------------------------------------------------------

TEST(UpsSimPower, ScriptRunsMainsBatteryMainsAndEnds) {
  // --exit-after-script makes the simulator end by itself once the three one-second steps are
  // done, which closes the line the test is reading.
  Sim sim({"--interval", "100ms", "--script", "mains 1s, battery 1s, mains 1s",
           "--exit-after-script"});
  const std::string path = sim.ReadLine();
  ASSERT_TRUE(path.starts_with("/dev/pts/")) << path << sim.Stderr();
  const int fd = OpenLine(path);
  Receiver rx(fd);
  // A condition that never holds reads until the line hangs up or kPatience runs out.
  rx.ReadUntil([](const auto&) { return false; });  // until the line goes away
  close(fd);

  EXPECT_TRUE(rx.hungUp);
  EXPECT_EQ(sim.Wait(), 0);
  EXPECT_EQ(States(rx.frames), "MBM");
  // Across every frame the first payload byte takes only two values, one per power state.
  for (const Frame& f : rx.frames) EXPECT_TRUE(f.data[0] == 0x00 || f.data[0] == 0x08);
  const std::string err = sim.Stderr();
  // Script steps are counted from 1, so the battery step is step 2.
  EXPECT_NE(err.find("veltora-upssim: battery (script step 2)\n"), std::string::npos) << err;
  EXPECT_NE(err.find("veltora-upssim: mains (script step 3)\n"), std::string::npos) << err;
}

TEST(UpsSimPower, SignalsSwitchBatteryAndMains) {
  Sim sim({"--interval", "100ms"});
  const int fd = OpenLine(sim.ReadLine());
  Receiver rx(fd);
  ASSERT_TRUE(rx.ReadFrames(1));
  // Without a script the simulator starts on mains.
  EXPECT_FALSE(rx.frames[0].Battery());

  sim.Signal(SIGUSR1);
  ASSERT_TRUE(rx.ReadUntil([](const auto& f) { return States(f) == "MB"; })) << States(rx.frames);
  sim.Signal(SIGUSR2);
  ASSERT_TRUE(rx.ReadUntil([](const auto& f) { return States(f) == "MBM"; })) << States(rx.frames);
  close(fd);

  // The simulator must treat SIGTERM as a normal end and exit with 0, not die by the signal with
  // 143.
  EXPECT_EQ(sim.Stop(), 0);
  const std::string err = sim.Stderr();
  EXPECT_NE(err.find("veltora-upssim: battery (SIGUSR1)\n"), std::string::npos) << err;
  EXPECT_NE(err.find("veltora-upssim: mains (SIGUSR2)\n"), std::string::npos) << err;
}

TEST(UpsSimPower, KeysSwitchAndQuitRestoringTheTerminal) {
  int master = -1;
  int slave = -1;
  char name[256] = {};
  // The pty's name is passed to Sim, whose child makes it its controlling terminal and stdin.
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  // The terminal starts canonical, so an unchanged mode afterwards proves it was restored and not
  // merely left as it was.
  ASSERT_TRUE(before.c_lflag & ICANON);

  Sim sim({"--interval", "100ms"}, name);
  const int fd = OpenLine(sim.ReadLine());
  Receiver rx(fd);
  ASSERT_TRUE(rx.ReadFrames(1));
  // Single keys, no Return: the terminal is in non-canonical mode.
  ASSERT_EQ(write(master, "b", 1), 1);
  ASSERT_TRUE(rx.ReadUntil([](const auto& f) { return States(f) == "MB"; })) << sim.Stderr();
  ASSERT_EQ(write(master, "m", 1), 1);
  ASSERT_TRUE(rx.ReadUntil([](const auto& f) { return States(f) == "MBM"; })) << sim.Stderr();
  ASSERT_EQ(write(master, "q", 1), 1);
  // "q" ends the program with status 0, and only a clean exit gets the chance to restore the
  // terminal.
  EXPECT_EQ(sim.Wait(), 0);
  close(fd);

  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  // Comparing the local mode flags and VMIN shows the non-canonical settings were undone.
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  // Nothing typed was echoed.
  char echo[64];
  (void)fcntl(master, F_SETFL, O_NONBLOCK);
  // With no echo the non-blocking read finds nothing and returns -1 or 0.
  EXPECT_LE(read(master, echo, sizeof echo), 0);
  close(master);
  close(slave);
}

// --- what goes on the line ---------------------------------------------------------

struct CodesCase {
  std::vector<std::string> args;
  // The expected start and end codes of each telegram, indexed by sequence number.
  std::vector<std::pair<char, char>> pairs;  // of telegrams 0, 1, 2, ...
};

// Space-joined arguments for gtest's parameter output, or "(defaults)" when none are given.
std::string Joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out.empty() ? "(defaults)" : out;
}

void PrintTo(const CodesCase& c, std::ostream* os) { *os << Joined(c.args); }

class UpsSimCodes : public ::testing::TestWithParam<CodesCase> {};

// TestPty exists before Sim starts, so the first telegram is already buffered on the master when
// Receiver begins.
TEST_P(UpsSimCodes, TelegramsCarryTheChosenCodes) {
  TestPty pty;
  std::vector<std::string> args{"--device", pty.name, "--interval", "20ms"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  Sim sim(args);
  Receiver rx(pty.master);
  const std::size_t n = GetParam().pairs.size();
  ASSERT_TRUE(rx.ReadFrames(n)) << sim.Stderr();
  for (std::size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rx.frames[i].Sequence(), int(i));
    EXPECT_EQ(std::make_pair(rx.frames[i].start, rx.frames[i].end), GetParam().pairs[i]);
    // Telegrams follow each other with nothing between them.
    EXPECT_EQ(rx.frames[i].endsAt, 24 * i + 23);
  }
}

// In the cycle case the start code steps through ! # % with every telegram, and the end code moves
// on after every three telegrams. The cycle lasts nine telegrams, so telegram 9 repeats telegram
// 0.
INSTANTIATE_TEST_SUITE_P(
    Pairs, UpsSimCodes,
    ::testing::Values(
        CodesCase{{}, {{'!', '"'}, {'!', '"'}}},
        CodesCase{{"--start-code", "#", "--end-code=&"}, {{'#', '&'}, {'#', '&'}}},
        CodesCase{{"--start-code", "%", "--end-code", "$"}, {{'%', '$'}}},
        CodesCase{{"--codes", "cycle"},
                  {{'!', '"'}, {'#', '"'}, {'%', '"'}, {'!', '$'}, {'#', '$'}, {'%', '$'},
                   {'!', '&'}, {'#', '&'}, {'%', '&'}, {'!', '"'}}}));

// Three back-to-back telegrams of 24 bytes each put the third end code at index 3*24-1 = 71.
TEST(UpsSimFaults, BurstSendsTelegramsBackToBack) {
  TestPty pty;
  // One tick in the test's time: every telegram seen belongs to the burst.
  Sim sim({"--device", pty.name, "--interval", "60m", "--burst", "3"});
  Receiver rx(pty.master);
  ASSERT_TRUE(rx.ReadFrames(3)) << sim.Stderr();
  EXPECT_EQ(rx.frames[0].Sequence(), 0);
  EXPECT_EQ(rx.frames[1].Sequence(), 1);
  EXPECT_EQ(rx.frames[2].Sequence(), 2);
  EXPECT_EQ(rx.frames[2].endsAt, 71u);
}

// With the same seed the noise bytes repeat from run to run. Each tick is 40 noise bytes plus a
// 24-byte telegram, so telegram i ends at 64*i+63.
TEST(UpsSimFaults, NoiseBetweenTelegramsCostsNoTelegram) {
  TestPty pty;
  // Enough noise that a marker among it would be all but certain.
  constexpr std::size_t kNoise = 40;
  constexpr std::size_t kTick = kNoise + 24;
  Sim sim({"--device", pty.name, "--interval", "20ms", "--noise", std::to_string(kNoise),
           "--seed", "7"});
  Receiver rx(pty.master);
  ASSERT_TRUE(rx.ReadFrames(20)) << sim.Stderr();
  for (std::size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(rx.frames[i].Sequence(), int(i));
    EXPECT_EQ(rx.frames[i].endsAt, kTick * i + kTick - 1);
  }
  // Each tick: the noise bytes, never the marker, then the telegram.
  ASSERT_GE(rx.raw.size(), 20 * kTick);
  std::set<std::vector<std::uint8_t>> noises;
  for (std::size_t tick = 0; tick < 20; ++tick) {
    const auto at = rx.raw.begin() + std::ptrdiff_t(tick * kTick);
    const std::vector<std::uint8_t> noise(at, at + kNoise);
    // The telegram's leading byte must never occur in the noise, and it must come exactly right
    // after the noise.
    EXPECT_EQ(std::count(noise.begin(), noise.end(), 0xE4), 0) << "tick " << tick;
    EXPECT_EQ(at[kNoise], 0xE4);
    noises.insert(noise);
  }
  // Twenty distinct noise runs show that the bytes change from tick to tick.
  EXPECT_EQ(noises.size(), 20u);
}

TEST(UpsSimFaults, TruncatedTelegramsAreLostWithTheirSuccessors) {
  TestPty pty;
  Sim sim({"--device", pty.name, "--interval", "20ms", "--truncate-every", "3"});
  Receiver rx(pty.master);
  // Waits until a frame numbered 10 or higher arrives, since the lost telegrams leave gaps in the
  // sequence.
  ASSERT_TRUE(rx.ReadUntil([](const auto& f) { return !f.empty() && f.back().Sequence() >= 10; }))
      << sim.Stderr();
  // Telegrams 2, 5, 8 are cut after twelve bytes; the decoder then takes
  // the first bytes of 3, 6, 9 as their rest and drops those as well.
  std::vector<int> seen;
  for (const Frame& f : rx.frames) seen.push_back(f.Sequence());
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 4, 7, 10}));
}

TEST(UpsSimFaults, HangupAndReappearanceMoveTheLink) {
  const std::string dir = TempDir();
  const std::string link = dir + "/ttyUPS";
  // After 1.5 s the simulator closes its line, and after a further 0.5 s it opens a new one,
  // printing its path on stdout and moving the link to point at it.
  Sim sim({"--interval", "100ms", "--link", link, "--hangup-after", "1500ms",
           "--reappear-after", "500ms"});
  const std::string first = sim.ReadLine();
  ASSERT_EQ(std::filesystem::read_symlink(link).string(), first);

  int fd = OpenLine(link);
  Receiver rx(fd);
  ASSERT_TRUE(rx.ReadFrames(1));
  // Reads until the first line hangs up.
  rx.ReadUntil([](const auto&) { return false; });
  EXPECT_TRUE(rx.hungUp) << sim.Stderr();
  close(fd);

  const std::string second = sim.ReadLine();
  ASSERT_TRUE(second.starts_with("/dev/pts/")) << sim.Stderr();
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), second);
  fd = OpenLine(link);
  Receiver again(fd);
  EXPECT_TRUE(again.ReadFrames(1)) << sim.Stderr();
  close(fd);

  EXPECT_EQ(sim.Stop(), 0);
  // The simulator must remove its link on exit.
  EXPECT_FALSE(std::filesystem::is_symlink(link)) << "the link outlived the simulator";
  const std::string err = sim.Stderr();
  EXPECT_NE(err.find("veltora-upssim: hang-up: " + first + " closed\n"), std::string::npos) << err;
  EXPECT_NE(err.find("veltora-upssim: back on " + second + "\n"), std::string::npos) << err;
  std::filesystem::remove_all(dir);
}

// --- the command line --------------------------------------------------------------

TEST(UpsSimCommandLine, HelpAndVersion) {
  // --help writes the usage to stdout, exits with 0 and leaves stderr empty.
  Sim help({"--help"});
  EXPECT_EQ(help.Wait(), 0);
  const std::string usage = help.Stdout();
  EXPECT_TRUE(usage.starts_with("Usage: veltora-upssim")) << usage;
  EXPECT_NE(usage.find("Examples:"), std::string::npos);
  EXPECT_EQ(help.Stderr(), "");

  Sim version({"--version"});
  EXPECT_EQ(version.Wait(), 0);
  // VELTORA_VERSION is a string literal concatenated with the surrounding literals at compile
  // time.
  EXPECT_EQ(version.Stdout(), "veltora-upssim " VELTORA_VERSION "\n");
}

struct BadCase {
  std::vector<std::string> args;
  // 2 for command-line mistakes, 1 for failures met while running, such as a device that cannot be
  // opened.
  int status;
  std::string says;  // part of the one line on stderr
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << Joined(c.args); }

class UpsSimBadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(UpsSimBadInput, OneLineAndExitStatus) {
  Sim sim(GetParam().args);
  EXPECT_EQ(sim.Wait(), GetParam().status);
  const std::string err = sim.Stderr();
  EXPECT_TRUE(err.starts_with("veltora-upssim: ")) << err;
  // Exactly one newline means exactly one message line, and nothing is printed to stdout.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find(GetParam().says), std::string::npos) << err;
  EXPECT_EQ(sim.Stdout(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpsSimBadInput,
    ::testing::Values(
        BadCase{{"--bogus"}, 2, "unknown option '--bogus'"},
        BadCase{{"extra"}, 2, "unexpected argument 'extra'"},
        BadCase{{"--interval"}, 2, "needs a value"},
        BadCase{{"--interval", "0"}, 2, "--interval"},
        BadCase{{"--interval", "fast"}, 2, "--interval"},
        BadCase{{"--interval", "-1s"}, 2, "--interval"},
        BadCase{{"--start-code", "$"}, 2, "one of ! # %"},
        BadCase{{"--end-code", "!"}, 2, "one of \" $ &"},
        BadCase{{"--codes", "random"}, 2, "--codes"},
        BadCase{{"--script", "mains, battery"}, 2, "needs a time"},
        BadCase{{"--script", "mains 1s, flood 1s"}, 2, "unknown state 'flood'"},
        BadCase{{"--script", "mains 1s,,battery"}, 2, "empty step"},
        BadCase{{"--script", "mains soon"}, 2, "bad time 'soon'"},
        BadCase{{"--burst", "0"}, 2, "--burst"},
        BadCase{{"--noise", "-1"}, 2, "--noise"},
        BadCase{{"--help=yes"}, 2, "takes no value"},
        BadCase{{"--reappear-after", "1s"}, 2, "needs --hangup-after"},
        BadCase{{"--exit-after-script"}, 2, "needs --script"},
        BadCase{{"--device", "/dev/null", "--link", "/tmp/x"}, 2, "not with --device"},
        BadCase{{"--device", "/nonexistent/ttyX"}, 1, "cannot open /nonexistent/ttyX"},
        BadCase{{"--device", "/etc/hostname"}, 1, "neither a serial device nor a FIFO"}));

// Pointing --link at a regular file must fail with 1 and leave the file's contents untouched.
TEST(UpsSimCommandLine, LinkRefusesToReplaceAFile) {
  const std::string dir = TempDir();
  const std::string file = dir + "/precious";
  std::ofstream(file) << "keep me";
  Sim sim({"--link", file});
  EXPECT_EQ(sim.Wait(), 1);
  EXPECT_NE(sim.Stderr().find("not a symbolic link"), std::string::npos) << sim.Stderr();
  EXPECT_EQ(ReadFile(file), "keep me");
  std::filesystem::remove_all(dir);
}

}  // namespace
