// The termios channel against real pseudo-terminals: the test writes on the
// master side what a UPS would send, the channel holds the slave, and the
// test runs the loop that watches the line.
#include "serial/linux/termios_channel.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "serial/linux/poll_line_watcher.h"
#include "tests/serial/linux/pty_line.h"

namespace veltora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: the machines running these are shared and slow at times.
constexpr auto kWait = 10s;
// How long "nothing more arrives" is watched for.
constexpr auto kQuiet = 300ms;

struct Post {
  std::uint32_t wParam;
  std::intptr_t lParam;
};

// Records the notifications; the sink may act on the channel from inside one,
// as the dialog does.
class RecordingSink : public ISerialNotifySink {
 public:
  void PostSerialNotify(std::uint32_t wParam, std::intptr_t lParam) override {
    m_posts.push_back({wParam, lParam});
    // A copy: the call may replace itself.
    if (const auto call = onPost) call();
  }
  std::size_t Count() const { return m_posts.size(); }
  const std::vector<Post>& Posts() const { return m_posts; }
  std::function<void()> onPost;

 private:
  std::vector<Post> m_posts;
};

using test::DeviceLink;
using test::DrainLikeTheDialog;
using test::Pty;

TermiosChannel::PortResolver Fixed(std::string path) {
  return [path](const Text&) -> std::optional<std::string> { return path; };
}

// Runs the loop until pred holds; false on time-out.
template <typename Pred>
bool RunUntil(PollLineWatcher& loop, Pred pred, Clock::duration timeout = kWait) {
  auto end = Clock::now() + timeout;
  while (!pred()) {
    if (Clock::now() > end) return false;
    loop.RunOnce(10ms);
  }
  return true;
}

// Runs the loop for a while; returns how often it woke the channel.
std::uint64_t RunFor(PollLineWatcher& loop, Clock::duration window) {
  const std::uint64_t before = loop.Dispatches();
  RunUntil(loop, [] { return false; }, window);
  return loop.Dispatches() - before;
}

// Reads until `expected` bytes came (the pty may hand them over in pieces).
std::string ReadExactly(PollLineWatcher& loop, TermiosChannel& channel, std::size_t expected) {
  std::string got;
  RunUntil(loop, [&] {
    got += DrainLikeTheDialog(channel);
    return got.size() >= expected;
  });
  return got;
}

ErrorCode OpenUps(TermiosChannel& channel, std::intptr_t lParam = 0) {
  ErrorCode rc = channel.Open(u"UPS", 0, lParam, 0, 0);
  if (rc == 0) {
    EXPECT_EQ(channel.SetLineFormat(kBaud9600, kDataBits8, kNoParity, kOneStopBit), 0u);
    EXPECT_EQ(channel.SetFlowControl(kHandshakeOff), 0u);
  }
  return rc;
}

void ExpectUpsLine(const termios& t) {
  EXPECT_EQ(cfgetispeed(&t), speed_t(B9600));
  EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
  EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | INPCK | ICRNL | ISTRIP), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);
}

TEST(TermiosChannelOpen, FailuresComeBackAsSystemCodesAndLeaveItClosed) {
  std::string dir = "/tmp/veltora-open-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir.data()));
  std::string file = dir + "/file", fifo = dir + "/fifo";
  close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    const char* what;
    TermiosChannel::PortResolver resolver;
    Text name;
    ErrorCode code;
  };
  const Case cases[] = {
      {"unknown name", DefaultPortResolver, u"LPT1", kErrorFileNotFound},
      {"missing node", DefaultPortResolver, u"/dev/ttyVeltoraNoSuchPort", kErrorFileNotFound},
      {"regular file", Fixed(file), u"UPS", kErrorFileNotFound},
      // A FIFO nobody writes to would also block a plain open.
      {"fifo", Fixed(fifo), u"UPS", kErrorFileNotFound},
      {"character device that is no tty", Fixed("/dev/null"), u"UPS", kErrorFileNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PollLineWatcher loop;
    RecordingSink sink;
    TermiosChannel channel(loop, sink, c.resolver);
    EXPECT_EQ(channel.Open(c.name, 0, 0, 0, 0), c.code);
    EXPECT_NE(channel.LastErrno(), 0);
    EXPECT_FALSE(channel.IsOpen());
    std::uint32_t count = 7;
    std::uint8_t byte;
    EXPECT_EQ(channel.Read(&byte, 1, count, kInfinite), kErrorInvalidHandle);
    EXPECT_EQ(count, 0u);
  }
  unlink(file.c_str());
  unlink(fifo.c_str());
  rmdir(dir.c_str());
}

TEST(TermiosChannelOpen, SetsTheUpsLineWhateverThePortHadBefore) {
  Pty pty;
  termios odd = pty.SlaveSettings();
  cfsetispeed(&odd, B1200);
  cfsetospeed(&odd, B1200);
  odd.c_cflag = (odd.c_cflag & ~tcflag_t(CSIZE)) | CS7 | PARENB | CSTOPB | CRTSCTS;
  odd.c_iflag |= IXON | IXOFF | ICRNL | INPCK;
  odd.c_lflag |= ICANON | ECHO | ISIG;
  odd.c_cc[VMIN] = 1;
  pty.SetSlave(odd);

  PollLineWatcher loop;
  RecordingSink sink;
  TermiosChannel channel(loop, sink, Fixed(pty.Path()));
  ASSERT_EQ(channel.Open(u"UPS", 0, 0, 0, 0), 0u);
  EXPECT_EQ(channel.DevicePath(), pty.Path());
  EXPECT_TRUE(channel.IsLineUp());
  // The open alone must give the UPS line; the calls after it keep it.
  ExpectUpsLine(pty.SlaveSettings());
  EXPECT_EQ(channel.SetLineFormat(kBaud9600, kDataBits8, kNoParity, kOneStopBit), 0u);
  EXPECT_EQ(channel.SetFlowControl(kHandshakeOff), 0u);
  ExpectUpsLine(pty.SlaveSettings());
}

TEST(TermiosChannelOpen, LineFormatAndFlowControlReachTheDevice) {
  // A pty forces 8 bits without parity whatever it is told; speed, stop bits,
  // parity checking and flow control show what the channel applied.
  Pty pty;
  PollLineWatcher loop;
  RecordingSink sink;
  TermiosChannel channel(loop, sink, Fixed(pty.Path()));
  ASSERT_EQ(OpenUps(channel), 0u);

  ASSERT_EQ(channel.SetLineFormat(19200, 7, 1 /*odd*/, 2 /*two*/), 0u);
  termios t = pty.SlaveSettings();
  EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));
  EXPECT_EQ(t.c_cflag & (PARODD | CSTOPB), tcflag_t(PARODD | CSTOPB));
  EXPECT_TRUE(t.c_iflag & INPCK);
  EXPECT_EQ(t.c_lflag & ICANON, 0u);

  ASSERT_EQ(channel.SetFlowControl(1), 0u);
  t = pty.SlaveSettings();
  EXPECT_TRUE(t.c_cflag & CRTSCTS);
  EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));

  EXPECT_EQ(channel.SetLineFormat(12345, 8, 0, 0), kErrorInvalidParameter);
  EXPECT_EQ(channel.SetFlowControl(3), kErrorInvalidParameter);
  EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));

  ASSERT_EQ(channel.SetFlowControl(kHandshakeOff), 0u);
  ASSERT_EQ(channel.SetLineFormat(kBaud9600, kDataBits8, kNoParity, kOneStopBit), 0u);
  ExpectUpsLine(pty.SlaveSettings());
}

TEST(TermiosChannelOpen, PortHeldElsewhereIsRefusedUntilReleased) {
  Pty pty;
  PollLineWatcher firstLoop, secondLoop;
  RecordingSink sink;
  TermiosChannel first(firstLoop, sink, Fixed(pty.Path()));
  TermiosChannel second(secondLoop, sink, Fixed(pty.Path()));
  ASSERT_EQ(OpenUps(first), 0u);
  EXPECT_EQ(second.Open(u"UPS", 0, 0, 0, 0), kErrorAccessDenied);
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(first.Close(), 0u);
  EXPECT_EQ(second.Open(u"UPS", 0, 0, 0, 0), 0u);
  EXPECT_EQ(second.Close(), 0u);

  // Another program holding the port's lock.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    close(release[1]);
    int fd = open(pty.Path().c_str(), O_RDWR | O_NOCTTY);
    char ok = (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) ? 1 : 0;
    (void)!write(ready[1], &ok, 1);
    char c;
    (void)!read(release[0], &c, 1);  // returns when the parent closes its end
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  struct Reaper {
    pid_t pid;
    int releaseFd, readyFd;
    ~Reaper() {
      if (releaseFd >= 0) close(releaseFd);
      close(readyFd);
      if (pid > 0) waitpid(pid, nullptr, 0);
    }
  } reaper{child, release[1], ready[0]};
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 1);
  EXPECT_EQ(second.Open(u"UPS", 0, 0, 0, 0), kErrorAccessDenied);
  EXPECT_NE(second.LastErrno(), 0);
  close(std::exchange(reaper.releaseFd, -1));
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  reaper.pid = -1;
  EXPECT_EQ(second.Open(u"UPS", 0, 0, 0, 0), 0u);
}

TEST(TermiosChannelOpen, ClosedChannelRefusesEveryOperationButClose) {
  Pty pty;
  PollLineWatcher loop;
  RecordingSink sink;
  TermiosChannel channel(loop, sink, Fixed(pty.Path()));
  auto expectClosed = [&] {
    EXPECT_FALSE(channel.IsOpen());
    std::uint8_t byte = 0;
    std::uint32_t count = 5;
    EXPECT_EQ(channel.Read(&byte, 1, count, kInfinite), kErrorInvalidHandle);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(channel.Purge(), kErrorInvalidHandle);
    EXPECT_EQ(channel.SetLineFormat(kBaud9600, kDataBits8, kNoParity, kOneStopBit),
              kErrorInvalidHandle);
    EXPECT_EQ(channel.SetFlowControl(kHandshakeOff), kErrorInvalidHandle);
    EXPECT_EQ(channel.Close(), 0u);
    EXPECT_EQ(channel.DevicePath(), "");
  };
  {
    SCOPED_TRACE("never opened");
    expectClosed();
  }
  ASSERT_EQ(OpenUps(channel), 0u);
  EXPECT_EQ(channel.Open(u"UPS", 0, 0, 0, 0), kErrorAlreadyInitialized);
  EXPECT_TRUE(channel.IsOpen());  // the failed second open left the first alone
  pty.Send("k");
  EXPECT_EQ(ReadExactly(loop, channel, 1), "k");
  EXPECT_EQ(channel.Close(), 0u);
  {
    SCOPED_TRACE("after close");
    expectClosed();
  }
}

TEST(TermiosChannelNotify, OneNotificationPerBatchAndAnotherAfterTheDrain) {
  Pty pty;
  PollLineWatcher loop;
  RecordingSink sink;
  TermiosChannel channel(loop, sink, Fixed(pty.Path()));
  ASSERT_EQ(OpenUps(channel, 42), 0u);

  std::uint8_t byte = 0;
  std::uint32_t count = 9;
  auto start = Clock::now();
  EXPECT_EQ(channel.Read(&byte, 1, count, kInfinite), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_LT(Clock::now() - start, 2s);  // returned at once, not after a time-out
  EXPECT_EQ(sink.Count(), 0u);

  pty.Send("abc");
  ASSERT_TRUE(RunUntil(loop, [&] { return sink.Count() >= 1; }));
  EXPECT_EQ(RunFor(loop, kQuiet), 0u) << "bytes the UI has not read yet woke the loop again";
  EXPECT_EQ(sink.Count(), 1u) << "bytes the UI has not read yet were notified again";
  EXPECT_EQ(DrainLikeTheDialog(channel), "abc");

  pty.Send("de");
  ASSERT_TRUE(RunUntil(loop, [&] { return sink.Count() >= 2; }));
  EXPECT_EQ(ReadExactly(loop, channel, 2), "de");

  for (const Post& p : sink.Posts()) {
    EXPECT_EQ(p.wParam, kEvRxChar);
    EXPECT_EQ(p.lParam, 42);
  }
}

TEST(TermiosChannelNotify, UnreadBytesCostNoWakeUpAndNewBytesStillNotify) {
  // The dialog ignores a notification that carries a line error, so bytes can
  // stay queued with nobody reading them.
  Pty pty;
  PollLineWatcher loop;
  RecordingSink sink;
  TermiosChannel channel(loop, sink, Fixed(pty.Path()));
  ASSERT_EQ(OpenUps(channel), 0u);
  pty.Send("x");
  ASSERT_TRUE(RunUntil(loop, [&] { return sink.Count() >= 1; }));

  EXPECT_EQ(RunFor(loop, 1s), 0u) << "unread bytes keep waking the loop";
  EXPECT_EQ(sink.Count(), 1u);

  pty.Send("y");
  ASSERT_TRUE(RunUntil(loop, [&] { return sink.Count() >= 2; }));
  EXPECT_EQ(ReadExactly(loop, channel, 2), "xy");
}

TEST(TermiosChannelNotify, BytesArrivingWhileTheLoopIsBusyAreNotifiedNext) {
  // The dialog reads, and more bytes arrive before its notification returns.
  Pty pty;
  PollLineWatcher loop;
  RecordingSink sink;
  TermiosChannel channel(loop, sink, Fixed(pty.Path()));
  ASSERT_EQ(OpenUps(channel), 0u);
  std::string read;
  sink.onPost = [&] {
    read += DrainLikeTheDialog(channel);
    if (sink.Count() == 1) {
      pty.Send("late");
      ASSERT_TRUE(pty.WaitQueued());
    }
  };
  pty.Send("early");
  ASSERT_TRUE(RunUntil(loop, [&] { return sink.Count() >= 2; })) << "the late bytes were not notified";
  EXPECT_EQ(read, "earlylate");
  EXPECT_EQ(RunFor(loop, kQuiet), 0u);
}

TEST(TermiosChannelNotify, SinkMayCloseAndOpenAgainFromInsideTheNotification) {
  Pty pty;
  PollLineWatcher loop;
  RecordingSink sink;
  TermiosChannel channel(loop, sink, Fixed(pty.Path()));
  ASSERT_EQ(OpenUps(channel), 0u);

  // Closed inside: nothing is watched any more, and the rest of the wake-up
  // leaves the closed channel alone.
  sink.onPost = [&] { EXPECT_EQ(channel.Close(), 0u); };
  pty.Send("one");
  ASSERT_TRUE(RunUntil(loop, [&] { return sink.Count() >= 1; }));
  EXPECT_FALSE(channel.IsOpen());
  EXPECT_FALSE(loop.IsWatching());
  pty.Send("two");
  RunFor(loop, kQuiet);
  EXPECT_EQ(sink.Count(), 1u);

  sink.onPost = nullptr;
  ASSERT_EQ(OpenUps(channel), 0u);
  EXPECT_EQ(ReadExactly(loop, channel, 6), "onetwo");

  // Closed and opened again inside (the settings window's Accept): the new
  // watch carries the bytes left unread and the next ones.
  const std::size_t before = sink.Count();
  sink.onPost = [&] {
    sink.onPost = nullptr;
    EXPECT_EQ(channel.Close(), 0u);
    EXPECT_EQ(OpenUps(channel), 0u);
  };
  pty.Send("three");
  ASSERT_TRUE(RunUntil(loop, [&] { return sink.Count() > before; }));
  EXPECT_TRUE(channel.IsOpen());
  EXPECT_TRUE(loop.IsWatching());
  EXPECT_EQ(ReadExactly(loop, channel, 5), "three");
  const std::size_t reopened = sink.Count();
  pty.Send("four");
  ASSERT_TRUE(RunUntil(loop, [&] { return sink.Count() > reopened; })) << "the new watch is dead";
  EXPECT_EQ(ReadExactly(loop, channel, 4), "four");
}

TEST(TermiosChannelNotify, PurgeDiscardsTheQueueAndRearms) {
  Pty pty;
  PollLineWatcher loop;
  RecordingSink sink;
  TermiosChannel channel(loop, sink, Fixed(pty.Path()));
  ASSERT_EQ(OpenUps(channel), 0u);
  pty.Send("junk");
  ASSERT_TRUE(RunUntil(loop, [&] { return sink.Count() >= 1; }));
  // Let every byte reach the queue before purging it.
  RunFor(loop, kQuiet);
  EXPECT_EQ(channel.Purge(), 0u);
  EXPECT_EQ(DrainLikeTheDialog(channel), "");

  pty.Send("ok");
  ASSERT_TRUE(RunUntil(loop, [&] { return sink.Count() >= 2; })) << "no notification after a purge";
  EXPECT_EQ(ReadExactly(loop, channel, 2), "ok");
}

// What comes after the read that emptied the queue is the next telegram, not
// stale bytes behind the frame: the purge after a frame leaves it for the
// next notification.
TEST(TermiosChannelNotify, PurgeAfterAnEmptyingReadKeepsWhatCameSince) {
  Pty pty;
  PollLineWatcher loop;
  RecordingSink sink;
  TermiosChannel channel(loop, sink, Fixed(pty.Path()));
  ASSERT_EQ(OpenUps(channel), 0u);
  pty.Send("frame");
  ASSERT_TRUE(RunUntil(loop, [&] { return sink.Count() >= 1; }));
  EXPECT_EQ(ReadExactly(loop, channel, 5), "frame");

  const std::size_t before = sink.Count();
  pty.Send("next");
  ASSERT_TRUE(pty.WaitQueued());  // queued, and the loop has not run since
  EXPECT_EQ(channel.Purge(), 0u);
  ASSERT_TRUE(RunUntil(loop, [&] { return sink.Count() > before; })) << "the next bytes were purged";
  EXPECT_EQ(ReadExactly(loop, channel, 4), "next");
}

TEST(TermiosChannelNotify, CloseEndsTheWatchEvenWithBytesPending) {
  Pty pty;
  PollLineWatcher loop;
  RecordingSink sink;
  TermiosChannel channel(loop, sink, Fixed(pty.Path()));
  ASSERT_EQ(OpenUps(channel), 0u);
  pty.Send("pending");
  ASSERT_TRUE(RunUntil(loop, [&] { return sink.Count() >= 1; }));
  EXPECT_EQ(channel.Close(), 0u);
  EXPECT_FALSE(channel.IsOpen());
  EXPECT_FALSE(loop.IsWatching());

  std::size_t posted = sink.Count();
  pty.Send("more");
  RunFor(loop, kQuiet);
  EXPECT_EQ(sink.Count(), posted);
  // The port is free again for the next open (the settings window's Accept).
  EXPECT_EQ(OpenUps(channel), 0u);
  EXPECT_TRUE(RunUntil(loop, [&] { return sink.Count() >= posted + 1; })) << "bytes queued across the reopen not notified";
}

TEST(TermiosChannelHangUp, DeadLineIsDroppedWithoutSpinning) {
  DeviceLink link;
  auto pty = std::make_unique<Pty>();
  link.PointAt(pty->Path());
  PollLineWatcher loop;
  RecordingSink sink;
  TermiosChannel channel(loop, sink, Fixed(link.Path()));
  ASSERT_EQ(OpenUps(channel), 0u);

  link.Remove();
  pty->CloseMaster();
  ASSERT_TRUE(RunUntil(loop, [&] { return !channel.IsLineUp(); })) << "hang-up not noticed";
  EXPECT_TRUE(channel.IsOpen());
  std::uint8_t byte = 0;
  std::uint32_t count = 3;
  EXPECT_EQ(channel.Read(&byte, 1, count, kInfinite), kErrorGenFailure);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(channel.Purge(), kErrorGenFailure);

  int seconds = 3;
  if (const char* env = std::getenv("VELTORA_HANGUP_SECONDS")) seconds = std::max(1, std::atoi(env));
  // The dead line wakes the loop only for the reopen attempts.
  const std::uint64_t wakeUps = RunFor(loop, std::chrono::seconds(seconds));
  std::cout << "wake-ups while hung up: " << wakeUps << " over " << seconds << " s\n";
  RecordProperty("hung_up_wakeups", int(wakeUps));
  EXPECT_LE(wakeUps, std::uint64_t(seconds * 1000 / TermiosChannel::kReopenInterval.count() + 1))
      << "the dead line keeps waking the loop";
  EXPECT_EQ(sink.Count(), 0u);

  auto start = Clock::now();
  EXPECT_EQ(channel.Close(), 0u);
  EXPECT_LT(Clock::now() - start, kWait) << "Close waited for the reopen interval";
}

TEST(TermiosChannelHangUp, ReopensWithItsSettingsWhenTheDeviceComesBack) {
  DeviceLink link;
  auto first = std::make_unique<Pty>();
  link.PointAt(first->Path());
  PollLineWatcher loop;
  RecordingSink sink;
  TermiosChannel channel(loop, sink, Fixed(link.Path()));
  ASSERT_EQ(OpenUps(channel), 0u);
  // A setting that differs from the defaults shows it was carried over.
  ASSERT_EQ(channel.SetLineFormat(19200, kDataBits8, kNoParity, kOneStopBit), 0u);

  // Unplugged with a notification posted and its bytes never read.
  first->Send("lost");
  ASSERT_TRUE(RunUntil(loop, [&] { return sink.Count() >= 1; }));
  link.Remove();
  first->CloseMaster();
  ASSERT_TRUE(RunUntil(loop, [&] { return !channel.IsLineUp(); })) << "hang-up not noticed";
  first.reset();

  Pty second;
  link.PointAt(second.Path());
  ASSERT_TRUE(RunUntil(loop, [&] { return channel.IsLineUp(); }, kWait + TermiosChannel::kReopenInterval))
      << "device not reopened";
  termios t = second.SlaveSettings();
  EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));
  EXPECT_EQ(t.c_lflag & ICANON, 0u);
  EXPECT_EQ(t.c_cc[VMIN], 0);

  second.Send("back");
  ASSERT_TRUE(RunUntil(loop, [&] { return sink.Count() >= 2; })) << "no notification after the reopen";
  EXPECT_EQ(ReadExactly(loop, channel, 4), "back");
  EXPECT_EQ(channel.Close(), 0u);
}

}  // namespace
}  // namespace veltora
