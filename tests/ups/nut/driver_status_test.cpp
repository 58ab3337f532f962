// The core's power state and link watchdog as NUT sees them through the
// driver: the dialog is the real one, with LowBatteryShutdown in place of
// the system's shutdown, and its settings read through UpsConfRegistry.
#include <gtest/gtest.h>

#include "app/veltora_dlg.h"
#include "res/resource_ids.h"
#include "settings/reg_key_holder.h"
#include "tests/fakes/fakes.h"
#include "ups/nut/low_battery_shutdown.h"
#include "ups/nut/ups_conf_registry.h"
#include "ups/telegram_decoder.h"

namespace veltora::test {
namespace {

constexpr std::uint8_t kMains = 0x00;
constexpr std::uint8_t kBattery = 0x08;

class DriverStatusTest : public ::testing::Test {
 protected:
  DriverStatusTest() {
    // The decoder keeps process-wide state; it is reset before and after each test so that one
    // test's telegrams cannot reach the next.
    TelegramDecoder::ResetProcessState();
    state.SetBroadcast([this](const std::string& line) {
      // Drops the trailing newline and prefixes the fake time in milliseconds.
      sent.push_back("@" + std::to_string(world.timers.Now()) + " " + line.substr(0, line.size() - 1));
    });
  }
  ~DriverStatusTest() override { TelegramDecoder::ResetProcessState(); }

  // Start-up as the driver runs it, with ups.conf's delay and abort rule.
  void Start(std::optional<std::uint32_t> delay, std::optional<bool> abort) {
    registry.emplace(u"COM1", delay, abort);
    services.emplace(DialogServices{world.timers, world.clock, world.tray, world.serial, *registry,
                                    world.named, shutdown, world.controls, world.tips});
    dlg.emplace(*services);
    dlg->OnCreate();
    dlg->OnInitDialog();
    // Start-up broadcasts are cleared, so each test sees only what follows.
    sent.clear();
  }
  void Telegram(std::uint8_t byte0) {
    world.serial.Queue(test::Telegram(byte0));
    dlg->OnSerialNotify(kEvRxChar, 0);
  }
  void Advance(std::uint64_t ms) {
    world.timers.Advance(ms, [this](std::uint32_t id) {
      if (id == LowBatteryShutdown::kTimerLowBattery)
        shutdown.OnTimer(id);
      else
        dlg->OnTimer(id);
    });
  }

  FakeWorld world;
  NutDriverState state;
  // Declared after world and state, which it uses, so both exist when it is built.
  LowBatteryShutdown shutdown{world.timers, state};
  std::optional<UpsConfRegistry> registry;
  std::optional<DialogServices> services;
  std::optional<CVeltoraDlg> dlg;
  std::vector<std::string> sent;
};

TEST_F(DriverStatusTest, BatteryGivesObAtOnceAndLowBatteryAfterTheDelay) {
  // A delay of 10 comes out as LB at 10000 ms, one millisecond after the second battery telegram.
  Start(10, true);
  Telegram(kBattery);
  Advance(9999);
  Telegram(kBattery);
  Advance(1);
  EXPECT_EQ(sent, (std::vector<std::string>{"@0 SETINFO ups.status \"OB\"",
                                            "@10000 SETINFO ups.status \"OB LB\""}));
}

TEST_F(DriverStatusTest, MainsBeforeTheDelayClearsItWhenAbortingIsAllowed) {
  Start(10, true);
  Telegram(kBattery);
  Advance(5000);
  Telegram(kMains);
  Advance(20000);
  EXPECT_EQ(sent, (std::vector<std::string>{"@0 SETINFO ups.status \"OB\"",
                                            "@5000 SETINFO ups.status \"OL\""}));
}

TEST_F(DriverStatusTest, WithoutAbortingTheShutdownGoesAheadAfterMainsReturns) {
  Start(10, false);
  Telegram(kBattery);
  Advance(1000);
  Telegram(kMains);
  // With aborting off, returning mains broadcasts nothing, and LB still follows 10000 ms after the
  // battery telegram.
  Advance(9000);
  EXPECT_EQ(sent, (std::vector<std::string>{"@0 SETINFO ups.status \"OB\"",
                                            "@10000 SETINFO ups.status \"OB LB\""}));
}

TEST_F(DriverStatusTest, WhereUpsConfIsSilentTheFallbacksApplyAndNothingIsWritten) {
  Start(std::nullopt, std::nullopt);
  EXPECT_EQ(world.log.Only({"SerialOpen(COM1,"}).size(), 1u);
  EXPECT_EQ(dlg->m_nShutdownTime, 30u);
  EXPECT_EQ(dlg->m_bShutdownStop, 1);
  EXPECT_EQ(world.log.Only({"RegSetValue", "RegCreateKey"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace veltora::test
