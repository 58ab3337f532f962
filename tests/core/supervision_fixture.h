// A dialog wired to the fakes with its serial port open and its tray icon in
// the notification area, as it stands once start-up is done. Timer expiries
// and received bytes are stamped into the log with the fake clock's time, so
// a test can read the whole timeline from one list.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/veltora_dlg.h"
#include "res/resource_ids.h"
#include "tests/fakes/fakes.h"
#include "ups/telegram_decoder.h"

namespace veltora::test {

class SupervisionTest : public ::testing::Test {
 protected:
  SupervisionTest() {
    // The decoder's state outlives every dialog; each test starts like a
    // fresh process.
    TelegramDecoder::ResetProcessState();
    world.serial.Open(u"COM1", 0, 0, 0, 0);
    dlg.m_trayIcon.AddTrayIcon(IDI_STATE_NO_LINK);
    world.log.Clear();
  }
  ~SupervisionTest() override { TelegramDecoder::ResetProcessState(); }

  // What the end of start-up does: the watchdog counts from now.
  void StartWatchdog() {
    world.timers.SetTimer(TIMER_WATCHDOG, kWatchdogMs);
    world.log.Clear();
  }

  // Bytes arrive and the worker posts one notification with these events.
  void Receive(const std::vector<std::uint8_t>& bytes, std::uint32_t events = kEvRxChar) {
    world.serial.Queue(bytes);
    Notify(events);
  }
  void Notify(std::uint32_t events = kEvRxChar) { dlg.OnSerialNotify(events, 0); }

  // Runs the fake clock; each expiry is logged as "@<ms> timer <id>".
  void Advance(std::uint64_t ms) {
    world.timers.Advance(ms, [this](std::uint32_t id) {
      world.log.Add("@" + std::to_string(world.timers.Now()) + " timer " + std::to_string(id));
      dlg.OnTimer(id);
    });
  }

  // A telegram arriving now, stamped "@<ms> rx".
  void TelegramNow(std::uint8_t byte0) {
    world.log.Add("@" + std::to_string(world.timers.Now()) + " rx");
    Receive(Telegram(byte0));
  }

  int Evaluations() const {
    int n = 0;
    for (const auto& call : world.log.Calls()) n += call == "Purge";  // every complete frame purges, then is evaluated
    return n;
  }

  FakeWorld world;
  CVeltoraDlg dlg{world.Services()};
};

inline constexpr std::uint8_t kMains = 0x00;
inline constexpr std::uint8_t kBattery = 0x08;

}  // namespace veltora::test
