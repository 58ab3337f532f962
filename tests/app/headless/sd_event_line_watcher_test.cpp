// The termios channel driven by an sd-event loop, as veltorad and the NUT
// driver run it, on real pseudo-terminals.
#include "app/headless/sd_event_line_watcher.h"

#include <systemd/sd-event.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "serial/linux/termios_channel.h"
#include "tests/serial/linux/pty_line.h"
#include "tests/app/headless/sd_event_run.h"

namespace veltora::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kWait = 10s;

class SdEventLine : public ::testing::Test {
 protected:
  // The channel's path resolver returns link.Path(), so pointing the link at the pty is what lets
  // Open find the line.
  SdEventLine() { link.PointAt(pty->Path()); }
  // Closing first takes the channel's sources off the loop before the test drops its reference to
  // the loop.
  ~SdEventLine() override {
    channel.Close();
    sd_event_unref(event);
  }

  // Runs the loop until pred holds; false on time-out.
  bool RunUntil(const std::function<bool()>& pred, Clock::duration timeout = kWait) {
    return RunLoopUntil(event, pred, timeout);
  }
  // Runs it for a while; returns how many events it dispatched.
  int RunFor(Clock::duration window) {
    int dispatched = 0;
    for (const auto end = Clock::now() + window; Clock::now() < end;) {
      // The timeout is in microseconds, so each turn waits at most 20 ms and the window end is
      // checked at least that often. A positive rc means the turn dispatched something.
      const int rc = sd_event_run(event, 20000);
      EXPECT_GE(rc, 0);
      dispatched += rc > 0;
    }
    return dispatched;
  }
  std::string Drain() { return test::DrainLikeTheDialog(channel); }

  static sd_event* NewEvent() {
    sd_event* created = nullptr;
    EXPECT_GE(sd_event_new(&created), 0);
    return created;
  }

  sd_event* event = NewEvent();
  DeviceLink link;
  std::unique_ptr<Pty> pty = std::make_unique<Pty>();
  SdEventLineWatcher watcher{event};
  int posts = 0;
  std::string read;
  std::function<void()> onPost;
  DirectSerialNotifySink sink{[this](std::uintptr_t, std::intptr_t) {
    ++posts;
    if (onPost) onPost();
  }};
  TermiosChannel channel{watcher, sink,
                         [this](const Text&) -> std::optional<std::string> { return link.Path(); }};
};

TEST_F(SdEventLine, BytesReachTheSinkAndAnUnpluggedLineIsReopenedByTheLoop) {
  ASSERT_EQ(channel.Open(u"UPS", 0, 0, 0, 0), kErrorSuccess);
  // Every notification drains the channel as the dialog would and appends what it got.
  onPost = [this] { read += Drain(); };
  pty->Send("telegram");
  ASSERT_TRUE(RunUntil([&] { return read.size() >= 8; }));
  EXPECT_EQ(read, "telegram");
  // Once the line is drained the loop must stay idle; any dispatch would mean a source that stays
  // ready without new bytes.
  EXPECT_EQ(RunFor(300ms), 0) << "the loop woke with nothing new on the line";

  // With the link removed, a reopen attempt finds no path until the new pty is pointed at.
  link.Remove();
  pty->HangUp();
  ASSERT_TRUE(RunUntil([&] { return !channel.IsLineUp(); })) << "hang-up not noticed";
  pty = std::make_unique<Pty>();
  link.PointAt(pty->Path());
  // Allows one extra reopen interval, because the loop retries the reopen on that period.
  ASSERT_TRUE(RunUntil([&] { return channel.IsLineUp(); }, kWait + TermiosChannel::kReopenInterval))
      << "the loop did not reopen the line";
  pty->Send("again");
  ASSERT_TRUE(RunUntil([&] { return read.size() >= 13; }));
  EXPECT_EQ(read, "telegramagain");
}

TEST_F(SdEventLine, ACloseFromInsideTheNotificationLeavesNoSourceBehind) {
  ASSERT_EQ(channel.Open(u"UPS", 0, 0, 0, 0), kErrorSuccess);
  // Closes from inside the sink callback, so the watcher must drop the source that is being
  // dispatched.
  onPost = [this] { channel.Close(); };
  pty->Send("bye");
  ASSERT_TRUE(RunUntil([&] { return posts == 1; }));
  EXPECT_FALSE(watcher.IsWatching());
  pty->Send("more");
  EXPECT_EQ(RunFor(300ms), 0) << "a source of the closed channel is still there";
  EXPECT_EQ(posts, 1);

  // The channel is watched again after the next open.
  onPost = nullptr;
  ASSERT_EQ(channel.Open(u"UPS", 0, 0, 0, 0), kErrorSuccess);
  // "more" was sent while the channel was closed and stays queued on the pty. It must be notified
  // right after the reopen, and Drain then returns both sends joined.
  ASSERT_TRUE(RunUntil([&] { return posts == 2; })) << "bytes queued across the reopen not notified";
  EXPECT_EQ(Drain(), "byemore");
}

}  // namespace
}  // namespace veltora::test
