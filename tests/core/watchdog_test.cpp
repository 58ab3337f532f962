// The link watchdog: pulse and watchdog timers driving the tray icon and
// tooltip, read as timelines on the fake clock.
#include "tests/core/supervision_fixture.h"

namespace veltora::test {
namespace {

using Lines = std::vector<std::string>;

const Lines kDisplayAndStamps{"@", "ChangeIcon", "ChangeTip", "InitiateSystemShutdown",
                              "AbortSystemShutdown"};

TEST_F(SupervisionTest, SingleTelegramPulsesThenReceivesThenLosesTheLink) {
  StartWatchdog();
  Advance(1000);
  TelegramNow(kMains);
  Advance(12000);
  EXPECT_EQ(world.log.Calls(),
            (Lines{"@1000 rx", "Purge", "SetTimer(1,200)", "ChangeIcon(132)",
                   "@1200 timer 1", "KillTimer(1)", "SetTimer(2,5000)", "ChangeTip(Datenempfang)",
                   "ChangeIcon(131)",
                   "@6200 timer 2", "ChangeIcon(133)", "ChangeTip(Keine Verbindung zur USV)",
                   "@11200 timer 2", "ChangeIcon(133)", "ChangeTip(Keine Verbindung zur USV)"}));
}

TEST_F(SupervisionTest, TelegramsEverySecondNeverLoseTheLink) {
  StartWatchdog();
  for (int i = 0; i < 30; ++i) {
    TelegramNow(kMains);
    Advance(1000);
  }
  Lines expected;
  for (int i = 0; i < 30; ++i) {
    expected.insert(expected.end(), {"ChangeIcon(132)", "ChangeTip(Datenempfang)", "ChangeIcon(131)"});
  }
  EXPECT_EQ(world.log.Only({"ChangeIcon", "ChangeTip"}), expected);
}

// Telegrams closer than the pulse leave its timer alone, so the pulse still
// ends 200 ms after it began and restarts the watchdog: at any rate the link
// reads as receiving, or as buffer mode once a power-off is pending, and is
// lost only 5 s after the last telegram.
struct FastLine {
  const char* name;
  std::uint64_t intervalMs;
  std::uint8_t byte0;
  const char16_t* steadyTip;
  std::uint32_t steadyIcon;
};
void PrintTo(const FastLine& c, std::ostream* os) { *os << c.name; }

class FastTelegrams : public SupervisionTest, public ::testing::WithParamInterface<FastLine> {};

TEST_P(FastTelegrams, ReadAsReceivingUntilFiveSecondsAfterTheLast) {
  const auto& line = GetParam();
  StartWatchdog();
  std::uint64_t sent = 0;
  for (; sent < 12000; sent += line.intervalMs) {
    TelegramNow(line.byte0);
    Advance(line.intervalMs);
    ASSERT_NE(world.tray.icon, static_cast<std::uint32_t>(IDI_STATE_NO_LINK)) << "at " << sent;
  }
  EXPECT_EQ(world.tray.tip, line.steadyTip);
  EXPECT_TRUE(world.log.Only({"ChangeIcon(133)", "ChangeTip(Keine"}).empty());
  EXPECT_EQ(world.shutdown.requests, line.byte0 == kBattery ? 1 : 0);

  // The telegrams stop: the last pulse runs out within 200 ms of the last
  // telegram, and the watchdog's 5 s count from there.
  world.log.Clear();
  Advance(200 - line.intervalMs);
  EXPECT_EQ(world.tray.icon, line.steadyIcon);
  EXPECT_EQ(world.tray.tip, line.steadyTip);
  Advance(4800);
  EXPECT_EQ(world.tray.icon, line.steadyIcon);
  Advance(200);
  EXPECT_EQ(world.tray.icon, static_cast<std::uint32_t>(IDI_STATE_NO_LINK));
  EXPECT_EQ(world.tray.tip, u"Keine Verbindung zur USV");
}

INSTANTIATE_TEST_SUITE_P(
    Rates, FastTelegrams,
    ::testing::Values(FastLine{"MainsEvery150ms", 150, kMains, u"Datenempfang", IDI_STATE_OK},
                      FastLine{"MainsEvery10ms", 10, kMains, u"Datenempfang", IDI_STATE_OK},
                      FastLine{"BatteryEvery100ms", 100, kBattery, u"Pufferbetrieb",
                               IDI_STATE_BATTERY},
                      FastLine{"BatteryEvery1ms", 1, kBattery, u"Pufferbetrieb",
                               IDI_STATE_BATTERY}),
    [](const ::testing::TestParamInfo<FastLine>& param) { return param.param.name; });

// A telegram inside a running pulse shows the pulse icon again but leaves the
// timer as it is; the next one after the pulse starts a new one.
TEST_F(SupervisionTest, TelegramInsideThePulseKeepsItsEnd) {
  StartWatchdog();
  TelegramNow(kMains);
  Advance(150);
  TelegramNow(kMains);
  Advance(150);
  TelegramNow(kMains);
  Advance(200);
  EXPECT_EQ(world.log.Only({"@", "SetTimer", "KillTimer", "ChangeIcon", "ChangeTip"}),
            (Lines{"@0 rx", "SetTimer(1,200)", "ChangeIcon(132)",
                   "@150 rx", "ChangeIcon(132)",
                   "@200 timer 1", "KillTimer(1)", "SetTimer(2,5000)", "ChangeTip(Datenempfang)",
                   "ChangeIcon(131)",
                   "@300 rx", "SetTimer(1,200)", "ChangeIcon(132)",
                   "@500 timer 1", "KillTimer(1)", "SetTimer(2,5000)", "ChangeTip(Datenempfang)",
                   "ChangeIcon(131)"}));
}

// The request comes after the display, so the first battery pulse is still
// green; buffer mode shows from the next steady display on, and a mains
// telegram that aborts still pulses red.
TEST_F(SupervisionTest, BatteryAndMainsTimeline) {
  StartWatchdog();
  TelegramNow(kBattery);
  Advance(1000);
  TelegramNow(kBattery);
  Advance(1000);
  TelegramNow(kMains);
  Advance(1000);
  EXPECT_EQ(world.log.Only(kDisplayAndStamps),
            (Lines{"@0 rx", "ChangeIcon(132)",
                   "InitiateSystemShutdown(USV hat auf Akku-Betrieb umgeschaltet,30,1,0)",
                   "@200 timer 1", "ChangeTip(Pufferbetrieb)", "ChangeIcon(134)",
                   "@1000 rx", "ChangeIcon(135)",
                   "@1200 timer 1", "ChangeTip(Pufferbetrieb)", "ChangeIcon(134)",
                   "@2000 rx", "ChangeIcon(135)", "AbortSystemShutdown",
                   "@2200 timer 1", "ChangeTip(Datenempfang)", "ChangeIcon(131)"}));
}

// Without abort the display follows the pending request, not the latest
// telegram: it stays in buffer mode after the mains returns.
TEST_F(SupervisionTest, WithoutAbortTheDisplayStaysInBufferModeAfterMainsReturns) {
  dlg.m_bShutdownStop = 0;
  StartWatchdog();
  TelegramNow(kBattery);
  Advance(1000);
  world.log.Clear();
  TelegramNow(kMains);
  Advance(1000);
  EXPECT_EQ(world.log.Only({"ChangeIcon", "ChangeTip"}),
            (Lines{"ChangeIcon(135)", "ChangeTip(Pufferbetrieb)", "ChangeIcon(134)"}));
}

TEST_F(SupervisionTest, LanguageSwitchReachesTheTooltipAtTheNextWatchdogEvent) {
  StartWatchdog();
  Advance(5000);
  EXPECT_EQ(world.tray.tip, u"Keine Verbindung zur USV");
  dlg.m_texts.m_nLanguage = LANG_ENGLISH;
  Advance(4999);
  EXPECT_EQ(world.tray.tip, u"Keine Verbindung zur USV");
  Advance(1);
  EXPECT_EQ(world.tray.tip, u"No connection to UPS");
}

// From start-up on, without a UPS on the line: the start-up tooltip stays
// until the first watchdog expiry, then the lost link is shown every 5 s.
TEST(LinkWatchdogAfterStartUp, NoUpsConnectedShowsTheLostLinkEveryFiveSeconds) {
  for (bool portOpens : {true, false}) {
    SCOPED_TRACE(portOpens);
    TelegramDecoder::ResetProcessState();
    FakeWorld world;
    if (!portOpens) world.serial.openFailures[u"*"] = kErrorAccessDenied;
    CVeltoraDlg dlg(world.Services());
    ASSERT_EQ(dlg.OnCreate(), 0);
    dlg.OnInitDialog();
    EXPECT_EQ(world.tray.icon, static_cast<std::uint32_t>(IDI_STATE_NO_LINK));
    EXPECT_EQ(Utf8(world.tray.tip), portOpens ? "Warte auf Verbindung"
                                              : "Port konnte nicht ge\xc3\xb6" "ffnet werden");
    world.log.Clear();
    const auto onTimer = [&dlg](std::uint32_t id) { dlg.OnTimer(id); };
    world.timers.Advance(4999, onTimer);
    EXPECT_TRUE(world.log.Calls().empty());
    world.timers.Advance(10001, onTimer);
    EXPECT_EQ(world.log.Calls(),
              (Lines{"ChangeIcon(133)", "ChangeTip(Keine Verbindung zur USV)", "ChangeIcon(133)",
                     "ChangeTip(Keine Verbindung zur USV)", "ChangeIcon(133)",
                     "ChangeTip(Keine Verbindung zur USV)"}));
  }
}

struct DisplayCell {
  const char* name;
  std::int32_t linkState;
  std::int32_t initiated;
  std::int32_t language;
  Lines calls;
};
void PrintTo(const DisplayCell& c, std::ostream* os) { *os << c.name; }

class DisplayTable : public SupervisionTest, public ::testing::WithParamInterface<DisplayCell> {};

// A timer id of neither timer only refreshes the display, state untouched.
TEST_P(DisplayTable, OtherTimerIdRefreshesTheCellOfTheCurrentState) {
  const auto& cell = GetParam();
  dlg.m_nLinkState = cell.linkState;
  dlg.m_bShutdownInitiated = cell.initiated;
  dlg.m_texts.m_nLanguage = cell.language;
  dlg.OnTimer(7);
  EXPECT_EQ(world.log.Calls(), cell.calls);
  EXPECT_EQ(dlg.m_nLinkState, cell.linkState);
}

INSTANTIATE_TEST_SUITE_P(
    Cells, DisplayTable,
    ::testing::Values(
        DisplayCell{"PulseOk", LINK_PULSE, 0, 0, {"ChangeIcon(132)"}},
        DisplayCell{"PulseBattery", LINK_PULSE, 1, 0, {"ChangeIcon(135)"}},
        DisplayCell{"ReceivingOk", LINK_RECEIVING, 0, 0, {"ChangeTip(Datenempfang)", "ChangeIcon(131)"}},
        DisplayCell{"ReceivingOkEnglish", LINK_RECEIVING, 0, 1, {"ChangeTip(Receiving Data)", "ChangeIcon(131)"}},
        DisplayCell{"ReceivingBattery", LINK_RECEIVING, 1, 0, {"ChangeTip(Pufferbetrieb)", "ChangeIcon(134)"}},
        DisplayCell{"ReceivingBatteryEnglish", LINK_RECEIVING, 1, 1, {"ChangeTip(Buffermode)", "ChangeIcon(134)"}},
        DisplayCell{"LostOk", LINK_LOST, 0, 0, {"ChangeIcon(133)", "ChangeTip(Keine Verbindung zur USV)"}},
        DisplayCell{"LostBattery", LINK_LOST, 1, 1, {"ChangeIcon(133)", "ChangeTip(No connection to UPS)"}},
        DisplayCell{"StateZero", 0, 0, 0, {}},
        DisplayCell{"StateFour", 4, 1, 0, {}},
        DisplayCell{"StateNegative", -1, 0, 0, {}}),
    [](const ::testing::TestParamInfo<DisplayCell>& param) { return param.param.name; });

}  // namespace
}  // namespace veltora::test
