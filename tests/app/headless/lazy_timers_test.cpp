// The dialog on an sd-event loop as veltorad runs it: the termios channel on
// a real pseudo-terminal, and window timers that wait for the loop's next
// wake-up (a wide accuracy) rather than cause one. What the journal tray
// would log is recorded, with each telegram's pulse.
#include <poll.h>
#include <systemd/sd-event.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/headless/sd_event_line_watcher.h"
#include "app/headless/sd_event_timers.h"
#include "app/veltora_dlg.h"
#include "res/resource_ids.h"
#include "serial/linux/termios_channel.h"
#include "tests/fakes/fakes.h"
#include "tests/serial/linux/pty_line.h"
#include "tests/app/headless/sd_event_run.h"
#include "tray/journal/journal_tray_shell.h"
#include "ups/telegram_decoder.h"

namespace veltora::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kWait = 20s;

class LazyTimersBase : public ::testing::Test {
 protected:
  explicit LazyTimersBase(std::uint64_t slackUsec)
      : timers(event, [this](std::uint32_t id) { dlg.OnTimer(id); }, slackUsec) {
    TelegramDecoder::ResetProcessState();
    link.PointAt(pty->Path());
    // Every pulse is recorded, other icons when they change.
    tray.SetObserver([this](std::uint32_t icon, const Text&) {
      if (tray.Telegrams() != pulses) {
        pulses = tray.Telegrams();
        shown.push_back("pulse");
      } else if (icon != lastIcon) {
        shown.push_back(icon == IDI_STATE_OK ? "steady" : icon == IDI_STATE_NO_LINK ? "lost" : "other");
      }
      lastIcon = icon;
    });
    dlg.m_trayIcon.AddTrayIcon(IDI_STATE_NO_LINK);
    shown.clear();
    EXPECT_EQ(dlg.m_serial.Open(u"COM1"), kErrorSuccess);
  }
  ~LazyTimersBase() override {
    timers.KillAll();
    channel.Close();
    TelegramDecoder::ResetProcessState();
    // The timers and any source still hold the loop until they are gone.
    sd_event_unref(event);
  }

  static sd_event* NewEvent() {
    sd_event* created = nullptr;
    EXPECT_GE(sd_event_new(&created), 0);
    return created;
  }
  bool RunUntil(const std::function<bool()>& pred, Clock::duration timeout = kWait) {
    return RunLoopUntil(event, pred, timeout);
  }
  // Arms the loop and watches its descriptor for a while: true when nothing
  // woke it (no source ready, no timer of its own). Leaves it armed for
  // WakeAndDispatch.
  bool SleepsThrough(std::chrono::milliseconds window) {
    EXPECT_EQ(sd_event_prepare(event), 0) << "something was pending already";
    pollfd pfd{sd_event_get_fd(event), POLLIN, 0};
    return ::poll(&pfd, 1, static_cast<int>(window.count())) == 0;
  }
  void WakeAndDispatch() {
    ASSERT_GT(sd_event_wait(event, UINT64_MAX), 0);
    ASSERT_GE(sd_event_dispatch(event), 0);
  }
  void SendTelegram() { pty->Send(Telegram(0x00)); }
  void SendAndHandle() {
    const auto before = tray.Telegrams();
    SendTelegram();
    ASSERT_TRUE(RunUntil([&] { return tray.Telegrams() == before + 1; })) << "telegram not evaluated";
  }
  std::string Lines() const {
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    return all;
  }

  sd_event* event = NewEvent();
  DeviceLink link;
  std::unique_ptr<Pty> pty = std::make_unique<Pty>();
  SdEventLineWatcher watcher{event};
  DirectSerialNotifySink sink{[this](std::uintptr_t wParam, std::intptr_t lParam) {
    dlg.OnSerialNotify(wParam, lParam);
  }};
  TermiosChannel channel{watcher, sink,
                         [this](const Text&) -> std::optional<std::string> { return link.Path(); }};
  std::vector<std::string> lines;
  std::vector<std::string> shown;  // icon states in order, each pulse counted
  std::uint64_t pulses = 0;
  std::uint32_t lastIcon = 0;
  JournalTrayShell tray{[this](LogPriority, const std::string& line) { lines.push_back(line); }};
  FakeWorld world;
  SdEventWindowTimers timers;
  DialogServices services{timers,      world.clock,    tray,           channel,   world.registry,
                          world.named, world.shutdown, world.controls, world.tips};
  CVeltoraDlg dlg{services};
};

struct ServiceTimers : LazyTimersBase {
  // veltorad's: wake-ups for the timers land on sd-event's minute
  // boundaries, always more than a second after a pulse's deadline.
  ServiceTimers() : LazyTimersBase(SdEventWindowTimers::kSlackUntilNextWakeUpUsec) {}
};
struct ShortSlack : LazyTimersBase {
  ShortSlack() : LazyTimersBase(500000) {}
};

TEST_F(ServiceTimers, EachPulseEndsAtTheNextTelegramWithoutAWakeUpOfItsOwn) {
  SendAndHandle();
  for (std::uint64_t sent = 2; sent <= 3; ++sent) {
    // The pulse's deadline passes 200 ms in; nothing wakes the loop for it.
    EXPECT_TRUE(SleepsThrough(700ms)) << "the pulse woke the loop by itself";
    SendTelegram();
    WakeAndDispatch();
    ASSERT_TRUE(RunUntil([&] { return tray.Telegrams() == sent; }));
  }
  // The next telegram comes while the loop is busy: when it runs again the
  // due pulse and the line are pending at once, and the pulse ends first.
  std::this_thread::sleep_for(300ms);
  SendTelegram();
  ASSERT_TRUE(pty->WaitQueued());
  ASSERT_TRUE(RunUntil([&] { return tray.Telegrams() == 4; }));
  const std::vector<std::string> expected{"pulse", "steady", "pulse", "steady", "pulse", "steady", "pulse"};
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(Lines(), "link established: telegrams arrive\n");
}

TEST_F(ServiceTimers, ASilenceLongerThanTheWatchdogIsLoggedEvenWhenTheNextTelegramEndsIt) {
  SendAndHandle();
  // Nothing runs the loop for 5.5 s; the pulse and the watchdog come due.
  std::this_thread::sleep_for(5500ms);
  SendAndHandle();
  ASSERT_TRUE(RunUntil([&] { return shown.back() == "pulse"; }));
  const std::vector<std::string> expected{"pulse", "steady", "lost", "pulse"};
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(Lines(), "link established: telegrams arrive\nlink lost: no telegram for 5 s\n");
  std::this_thread::sleep_for(300ms);  // past this telegram's pulse
  SendAndHandle();
  EXPECT_EQ(Lines(),
            "link established: telegrams arrive\nlink lost: no telegram for 5 s\n"
            "link back: telegrams arrive again\n");
}

TEST_F(ShortSlack, TelegramsStoppingLogTheLostLinkWithinFiveSecondsAndTheSlack) {
  SendAndHandle();
  const auto last = Clock::now();
  ASSERT_TRUE(RunUntil([&] { return lines.size() == 2; }, 5200ms + 2 * 500ms + 2s)) << Lines();
  const auto after = Clock::now() - last;
  EXPECT_GE(after, 5s) << "the link was lost too early";
  EXPECT_EQ(lines[1], "link lost: no telegram for 5 s");
}

}  // namespace
}  // namespace veltora::test
