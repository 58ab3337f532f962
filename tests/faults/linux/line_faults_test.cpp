// The dialog on a real pty through the termios channel, as the program runs
// it: the channel's worker posts, this test's thread plays the UI thread and
// hands each notification to OnSerialNotify. The line misbehaves: it hangs
// up in the middle of a frame, floods garbage, and carries break bytes.
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/veltora_dlg.h"
#include "res/resource_ids.h"
#include "serial/linux/termios_channel.h"
#include "tests/fakes/fakes.h"
#include "ups/telegram_decoder.h"

namespace veltora::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// Generous: shared, slow machines.
constexpr auto kWait = 20s;
// A worker busy for a fifth of the wall time is spinning.
constexpr double kSpinShare = 0.2;

class Pty {
 public:
  Pty() {
    if (::openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "openpty: " << std::strerror(errno);
      return;
    }
    char name[128];
    if (::ptsname_r(m_master, name, sizeof name) == 0) m_path = name;
  }
  ~Pty() {
    if (m_master >= 0) ::close(m_master);
    if (m_slave >= 0) ::close(m_slave);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  const std::string& Path() const { return m_path; }
  int Master() const { return m_master; }
  void Send(const Bytes& bytes) {
    ASSERT_EQ(::write(m_master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // The UPS is unplugged: the channel's side sees a hang-up.
  void HangUp() {
    ::close(m_master);
    m_master = -1;
    ::close(m_slave);
    m_slave = -1;
  }

 private:
  int m_master = -1;
  int m_slave = -1;
  std::string m_path;
};

// A device path that can vanish and come back, like a USB adapter's node.
class DeviceLink {
 public:
  DeviceLink() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/veltora-faults-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    m_dir = templ;
    m_link = m_dir + "/ups";
  }
  ~DeviceLink() {
    ::unlink(m_link.c_str());
    ::rmdir(m_dir.c_str());
  }
  const std::string& Path() const { return m_link; }
  void PointAt(const std::string& target) {
    ::unlink(m_link.c_str());
    ASSERT_EQ(::symlink(target.c_str(), m_link.c_str()), 0) << std::strerror(errno);
  }
  void Remove() { ::unlink(m_link.c_str()); }

 private:
  std::string m_dir;
  std::string m_link;
};

// The UI thread's message queue, as far as serial notifications go.
class QueueSink : public ISerialNotifySink {
 public:
  void PostSerialNotify(std::uint32_t wParam, std::intptr_t /*lParam*/) override {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(wParam);
    ++m_posted;
    m_changed.notify_all();
  }
  bool Pop(std::uint32_t& wParam, Clock::duration timeout) {
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, timeout, [&] { return !m_queue.empty(); })) return false;
    wParam = m_queue.front();
    m_queue.pop_front();
    return true;
  }
  long Posted() {
    std::lock_guard lock(m_mutex);
    return m_posted;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::uint32_t> m_queue;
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
    std::uint32_t wParam = 0;
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
      if (Pop(wParam, end - now)) Deliver(wParam);
    }
  }
  // Runs it until pred holds; false on time-out.
  template <typename Pred>
  bool PumpUntil(Pred pred, Clock::duration timeout = kWait) {
    const auto end = Clock::now() + timeout;
    std::uint32_t wParam = 0;
    while (!pred()) {
      if (Clock::now() > end) return false;
      if (Pop(wParam, 20ms)) Deliver(wParam);
    }
    return true;
  }
  bool Pop(std::uint32_t& wParam, Clock::duration timeout) { return sink.Pop(wParam, timeout); }
  void Deliver(std::uint32_t wParam) {
    dlg.OnSerialNotify(wParam, 0);
    // Every evaluated frame shows the pulse icon, whatever the timers do.
    for (const auto& call : world.log.Calls()) {
      evaluations += call == "ChangeIcon(132)" || call == "ChangeIcon(135)";
    }
    world.log.Clear();
  }

  // Worker CPU over a window in which the UI loop keeps running, as a share
  // of the wall time, and the notifications posted in it.
  std::pair<double, long> QuietWindow(Clock::duration window) {
    const auto cpu0 = channel.WorkerCpuTime();
    const long posts0 = sink.Posted();
    const auto wall0 = Clock::now();
    Pump(window);
    const auto cpu = channel.WorkerCpuTime() - cpu0;
    const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - wall0);
    return {double(cpu.count()) / double(wall.count()), sink.Posted() - posts0};
  }

  DeviceLink link;
  std::unique_ptr<Pty> pty = std::make_unique<Pty>();
  QueueSink sink;
  TermiosChannel channel{sink, [this](const Text&) -> std::optional<std::string> { return link.Path(); }};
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
  const auto [share, posts] = QuietWindow(2s);
  std::cout << "hung up: worker CPU " << share * 100 << " % of wall, " << posts << " notifications\n";
  EXPECT_LT(share, kSpinShare) << "the worker spins on a dead line";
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
  const auto cpu0 = channel.WorkerCpuTime();
  const bool done = PumpUntil([&] { return written.load(); }, 180s);
  // What the pty still held when the writer finished.
  Pump(500ms);
  writer.join();
  ASSERT_TRUE(done) << "the flood was not read away in time";
  const long posts = sink.Posted() - posts0;
  std::cout << "flood of " << kFlood << " bytes: " << posts << " notifications, worker CPU "
            << std::chrono::duration_cast<std::chrono::milliseconds>(channel.WorkerCpuTime() - cpu0).count()
            << " ms\n";
  EXPECT_EQ(evaluations, 0);
  EXPECT_GT(posts, 0);
  EXPECT_LT(posts, static_cast<long>(kFlood / 16)) << "notifications are not batched";

  const auto [share, quietPosts] = QuietWindow(1s);
  EXPECT_LT(share, kSpinShare) << "the worker spins after the flood";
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
  const auto [share, posts] = QuietWindow(1s);
  EXPECT_LT(share, kSpinShare);
  EXPECT_EQ(posts, 0);
}

}  // namespace
}  // namespace veltora::test
