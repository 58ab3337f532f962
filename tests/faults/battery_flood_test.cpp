// A UPS that keeps reporting battery, a million times over, must give one
// shutdown request: one countdown, never a restarted one.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "app/veltora_dlg.h"
#include "tests/fakes/fakes.h"
#include "ups/telegram_decoder.h"

namespace veltora::test {
namespace {

constexpr int kTelegrams = 1'000'000;

class BatteryFlood : public ::testing::Test {
 protected:
  BatteryFlood() {
    TelegramDecoder::ResetProcessState();
    world.serial.Open(u"COM1", 0, 0, 0, 0);
    world.timers.SetTimer(TIMER_WATCHDOG, kWatchdogMs);
  }
  ~BatteryFlood() override { TelegramDecoder::ResetProcessState(); }

  void Notify() { dlg.OnSerialNotify(kEvRxChar, 0); }
  // The clock moves on too, so the pulse and watchdog timers fire in between
  // as they would on a live line.
  void Advance(std::uint64_t ms) {
    world.timers.Advance(ms, [this](std::uint32_t id) { dlg.OnTimer(id); });
  }
  int Evaluations() const {
    int n = 0;
    for (const auto& call : world.log.Calls()) n += call == "Purge";  // every complete frame purges, then is evaluated
    return n;
  }

  FakeWorld world;
  CVeltoraDlg dlg{world.Services()};
};

TEST_F(BatteryFlood, OneTelegramPerNotificationGivesOneRequest) {
  const std::vector<std::uint8_t> battery = Telegram(0x08);
  long evaluations = 0;
  for (int i = 0; i < kTelegrams; ++i) {
    world.serial.Queue(battery);
    Notify();
    // Faster than the pulse timer at times, slower at others.
    Advance(i % 7 == 0 ? 250 : 1);
    if (i % 4096 == 0) {
      evaluations += Evaluations();
      world.log.Clear();
    }
  }
  evaluations += Evaluations();
  EXPECT_EQ(evaluations, kTelegrams);
  EXPECT_EQ(world.shutdown.requests, 1);
  EXPECT_EQ(world.shutdown.aborts, 0);
  EXPECT_EQ(dlg.m_bShutdownInitiated, 1);
}

// The same flood cut into pieces of any size, with noise and broken frames in
// between: frames are lost to the purge and to the noise, but whatever gets
// through asks for no second countdown.
TEST_F(BatteryFlood, FloodInRandomPiecesWithNoiseGivesOneRequest) {
  std::mt19937 rng(20261215);
  std::uniform_int_distribution<int> piece(1, 64);
  std::uniform_int_distribution<int> byte(0, 255);
  const std::vector<std::uint8_t> battery = Telegram(0x08, u'%', u'&');
  std::vector<std::uint8_t> stream;
  stream.reserve(std::size_t{kTelegrams} * 26);
  for (int i = 0; i < kTelegrams; ++i) {
    stream.insert(stream.end(), battery.begin(), battery.end());
    if (i % 5 == 0) stream.push_back(static_cast<std::uint8_t>(byte(rng)));
    if (i % 11 == 0) stream.insert(stream.end(), battery.begin(), battery.begin() + 13);
  }
  long evaluations = 0;
  for (std::size_t at = 0; at < stream.size();) {
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(piece(rng)), stream.size() - at);
    world.serial.Queue(std::vector<std::uint8_t>(stream.begin() + static_cast<long>(at),
                                                 stream.begin() + static_cast<long>(at + n)));
    at += n;
    Notify();
    EXPECT_TRUE(world.serial.rx.empty());
    Advance(1);
    if (world.log.Calls().size() > 8192) {
      evaluations += Evaluations();
      world.log.Clear();
    }
  }
  evaluations += Evaluations();
  RecordProperty("evaluations", std::to_string(evaluations));
  EXPECT_GT(evaluations, kTelegrams / 4);
  EXPECT_EQ(world.shutdown.requests, 1);
  EXPECT_EQ(world.shutdown.aborts, 0);
}

// The system refuses the first requests; each battery telegram asks again
// until one is taken, and then the flood asks no more.
TEST_F(BatteryFlood, RefusedRequestsAreRetriedUntilOneIsTakenThenNoMore) {
  const std::vector<std::uint8_t> battery = Telegram(0x08);
  world.shutdown.initiateSucceeds = false;
  for (int i = 0; i < 10; ++i) {
    world.serial.Queue(battery);
    Notify();
  }
  EXPECT_EQ(world.shutdown.requests, 10);
  EXPECT_EQ(dlg.m_bShutdownInitiated, 0);
  world.shutdown.initiateSucceeds = true;
  for (int i = 0; i < 100'000; ++i) {
    world.serial.Queue(battery);
    Notify();
    if (i % 4096 == 0) world.log.Clear();
  }
  EXPECT_EQ(world.shutdown.requests, 11);
  EXPECT_EQ(dlg.m_bShutdownInitiated, 1);
}

}  // namespace
}  // namespace veltora::test
