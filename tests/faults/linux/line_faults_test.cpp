// The dialog on a real pty through the termios channel, as the program runs
// it: this test's thread runs the loop that watches the line, and each
// notification reaches OnSerialNotify from inside the channel's wake-up. The
// line misbehaves: it hangs up in the middle of a frame, floods garbage, and
// carries break bytes.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/veltora_dlg.h"
#include "res/resource_ids.h"
#include "serial/linux/poll_line_watcher.h"
#include "serial/linux/termios_channel.h"
#include "tests/fakes/fakes.h"
#include "tests/serial/linux/pty_line.h"
#include "ups/telegram_decoder.h"

namespace veltora::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// Generous: shared, slow machines.
constexpr auto kWait = 20s;

// Hands each notification to the dialog at once, counting them.
class CountingSink : public ISerialNotifySink {
 public:
  explicit CountingSink(std::function<void(std::uint32_t)> deliver) : m_deliver(std::move(deliver)) {}
  void PostSerialNotify(std::uint32_t wParam, std::intptr_t /*lParam*/) override {
    ++m_posted;
    m_deliver(wParam);
  }
  long Posted() const { return m_posted; }

 private:
  std::function<void(std::uint32_t)> m_deliver;
  long m_posted = 0;
};

class LineFaults : public ::testing::Test {
 protected:
  LineFaults() {
    TelegramDecoder::ResetProcessState();
    link.PointAt(pty->Path());
    dlg.m_trayIcon.AddTrayIcon(IDI_STATE_NO_LINK);
  }
  ~LineFaults() override { TelegramDecoder::ResetProcessState(); }

  void OpenLikeStartUp() {
    ASSERT_EQ(dlg.m_serial.Open(u"COM1"), kErrorSuccess);
    dlg.m_serial.SetLineFormat(kBaud9600, kDataBits8, kNoParity, kOneStopBit);
    dlg.m_serial.SetFlowControl(kHandshakeOff);
  }

  // Runs the UI thread's loop for the given time.
  void Pump(Clock::duration time) {
    const auto end = Clock::now() + time;
    for (auto now = Clock::now(); now < end; now = Clock::now())
      loop.RunOnce(std::chrono::duration_cast<std::chrono::milliseconds>(end - now) + 1ms);
  }
  // Runs it until pred holds; false on time-out.
  template <typename Pred>
  bool PumpUntil(Pred pred, Clock::duration timeout = kWait) {
    const auto end = Clock::now() + timeout;
    while (!pred()) {
      if (Clock::now() > end) return false;
      loop.RunOnce(20ms);
    }
    return true;
  }
  void Deliver(std::uint32_t wParam) {
    dlg.OnSerialNotify(wParam, 0);
    // Every evaluated frame shows the pulse icon, whatever the timers do.
    for (const auto& call : world.log.Calls()) {
      evaluations += call == "ChangeIcon(132)" || call == "ChangeIcon(135)";
    }
    world.log.Clear();
  }

  // How often the line woke the loop in a window, and the notifications
  // posted in it.
  std::pair<std::uint64_t, long> QuietWindow(Clock::duration window) {
    const std::uint64_t wakeUps0 = loop.Dispatches();
    const long posts0 = sink.Posted();
    Pump(window);
    return {loop.Dispatches() - wakeUps0, sink.Posted() - posts0};
  }

  DeviceLink link;
  std::unique_ptr<Pty> pty = std::make_unique<Pty>();
  PollLineWatcher loop;
  CountingSink sink{[this](std::uint32_t wParam) { Deliver(wParam); }};
  TermiosChannel channel{loop, sink, [this](const Text&) -> std::optional<std::string> { return link.Path(); }};
  FakeWorld world;
  DialogServices services{world.timers, world.clock,    world.tray,     channel, world.registry,
                          world.named,  world.shutdown, world.controls, world.tips};
  CVeltoraDlg dlg{services};
  long evaluations = 0;
};

Bytes Part(const Bytes& bytes, std::size_t from, std::size_t to) {
  return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to));
}

TEST_F(LineFaults, HangUpMidFrameNeitherCrashesNorSpinsAndTheFrameFinishesOnTheNewLine) {
  OpenLikeStartUp();
  const Bytes battery = Telegram(0x08);
  pty->Send(Part(battery, 0, 12));
  ASSERT_TRUE(PumpUntil([&] { return TelegramDecoder::s_nDataCount == 10; })) << "half frame not read";

  link.Remove();
  pty->HangUp();
  ASSERT_TRUE(PumpUntil([&] { return !channel.IsLineUp(); })) << "hang-up not noticed";
  const auto [wakeUps, posts] = QuietWindow(2s);
  std::cout << "hung up: " << wakeUps << " wake-ups in 2 s, " << posts << " notifications\n";
  EXPECT_LE(wakeUps, 2u) << "the dead line keeps waking the loop";
  EXPECT_LE(posts, 2) << "the dead line floods the UI thread";
  EXPECT_EQ(evaluations, 0);

  // Plugged in again: the frame begun before the hang-up is finished by the
  // new line's bytes, as the decoder keeps its state across reopens.
  pty = std::make_unique<Pty>();
  link.PointAt(pty->Path());
  ASSERT_TRUE(PumpUntil([&] { return channel.IsLineUp(); }, kWait + TermiosChannel::kReopenInterval));
  pty->Send(Part(battery, 12, battery.size()));
  ASSERT_TRUE(PumpUntil([&] { return evaluations == 1; }));
  EXPECT_EQ(world.shutdown.requests, 1);
  EXPECT_EQ(channel.Close(), kErrorSuccess);
}

TEST_F(LineFaults, GarbageFloodIsReadAwayAndTheNextTelegramCountsOnce) {
  OpenLikeStartUp();
  // A megabyte of noise, with markers and codes among it, from another
  // thread: the pty holds only a few KiB, so the writer waits on the reader.
  constexpr std::size_t kFlood = 1 << 20;
  std::atomic<bool> written{false};
  std::thread writer([fd = pty->Master(), &written] {
    std::mt19937 rng(7);
    Bytes chunk(4096);
    for (std::size_t sent = 0; sent < kFlood; sent += chunk.size()) {
      for (auto& b : chunk) {
        const auto r = rng();
        b = static_cast<std::uint8_t>(r % 5 == 0 ? 0xE4 : r % 5 == 1 ? '!' : (r >> 8) & 0xFF);
        // No end codes: no frame can complete by chance.
        if (b == '"' || b == '$' || b == '&') b = 0;
      }
      for (std::size_t off = 0; off < chunk.size();) {
        const ssize_t n = ::write(fd, chunk.data() + off, chunk.size() - off);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
    }
    written = true;
  });
  const long posts0 = sink.Posted();
  const std::uint64_t wakeUps0 = loop.Dispatches();
  const bool done = PumpUntil([&] { return written.load(); }, 180s);
  // What the pty still held when the writer finished.
  Pump(500ms);
  writer.join();
  ASSERT_TRUE(done) << "the flood was not read away in time";
  const long posts = sink.Posted() - posts0;
  std::cout << "flood of " << kFlood << " bytes: " << posts << " notifications, "
            << loop.Dispatches() - wakeUps0 << " wake-ups\n";
  EXPECT_EQ(evaluations, 0);
  EXPECT_GT(posts, 0);
  EXPECT_LT(posts, static_cast<long>(kFlood / 16)) << "notifications are not batched";

  const auto [quietWakeUps, quietPosts] = QuietWindow(1s);
  EXPECT_EQ(quietWakeUps, 0u) << "the loop keeps waking after the flood";
  EXPECT_EQ(quietPosts, 0);

  pty->Send(Telegram(0x08));
  ASSERT_TRUE(PumpUntil([&] { return evaluations == 1; }));
  EXPECT_EQ(world.shutdown.requests, 1);
}

// A break on a UART arrives as NUL bytes (marked as \xff\x00\x00 where
// parity marking is on); a pty carries them as plain bytes. Each piece is
// sent on its own and read away before the next, so no purge cuts in.
TEST_F(LineFaults, BreakBytesAndLineEndsDropTheFrameTheyHitAndNothingElse) {
  OpenLikeStartUp();
  const Bytes battery = Telegram(0x08);
  const Bytes mains = Telegram(0x00, u'#', u'$');
  const Bytes nuls(64, 0x00);
  const Bytes marked{0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00};
  const Bytes lineEnd{'\r', '\n'};

  struct Step {
    const char* what;
    Bytes bytes;
    long evaluationsAfter;
    int requestsAfter;
  };
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const Step steps[] = {
      {"half a battery frame, then a break", join({Part(battery, 0, 10), nuls}), 0, 0},
      {"line end, then a mains frame", join({lineEnd, mains}), 1, 0},
      {"break inside the data pushes the marker out", join({Part(battery, 0, 10), marked, Part(battery, 10, 24)}), 1, 0},
      {"break between marker and end code", join({Part(battery, 0, 23), nuls, Part(battery, 23, 24)}), 1, 0},
      {"a clean battery frame", battery, 2, 1},
      {"break, then the battery frame again", join({nuls, marked, battery}), 3, 1},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    pty->Send(step.bytes);
    // Settled when the expected count is reached and the line stays quiet.
    PumpUntil([&] { return evaluations >= step.evaluationsAfter; });
    Pump(300ms);
    EXPECT_EQ(evaluations, step.evaluationsAfter);
    EXPECT_EQ(world.shutdown.requests, step.requestsAfter);
  }
  const auto [wakeUps, posts] = QuietWindow(1s);
  EXPECT_EQ(wakeUps, 0u);
  EXPECT_EQ(posts, 0);
}

}  // namespace
}  // namespace veltora::test
