// The battery flag turned into shutdown requests and aborts.
#include "tests/core/supervision_fixture.h"

namespace veltora::test {
namespace {

// The calls that make or cancel a shutdown; log.Only keeps the calls with these names and drops
// the rest.
const std::vector<std::string> kShutdownCalls{"LookupPrivilegeValue", "EnableShutdownPrivilege",
                                              "InitiateSystemShutdown", "AbortSystemShutdown"};

// Sets positions 3 to 21 of the telegram to one value, leaving the first three bytes and the rest
// as Telegram built them, so the bytes other than byte zero can be shown not to count.
std::vector<std::uint8_t> TelegramWithData(std::uint8_t byte0, std::uint8_t others) {
  auto t = Telegram(byte0);
  std::fill(t.begin() + 3, t.begin() + 22, others);
  return t;
}

TEST_F(SupervisionTest, FirstBatteryTelegramRequestsOneShutdownAfterTheDisplay) {
  dlg.m_nShutdownTime = 120;
  // The first battery telegram asks for a shutdown with the configured delay of 120 seconds and
  // the message in German.
  Receive(Telegram(kBattery));
  EXPECT_EQ(world.log.Calls(),
            (std::vector<std::string>{
                "Purge", "SetTimer(1,200)", "ChangeIcon(132)",
                "LookupPrivilegeValue(SeShutdownPrivilege)", "EnableShutdownPrivilege(19)",
                "InitiateSystemShutdown(USV hat auf Akku-Betrieb umgeschaltet,120,1,0)"}));
  // The accepted request is remembered as pending, which keeps the next battery telegram from
  // asking again.
  EXPECT_EQ(dlg.m_bShutdownInitiated, 1);
  EXPECT_EQ(dlg.m_nLinkState, LINK_PULSE);

  world.log.Clear();
  Receive(Telegram(kBattery));
  // A second battery telegram while a request is pending only purges and shows icon 135; no new
  // shutdown call is made.
  EXPECT_EQ(world.log.Calls(),
            (std::vector<std::string>{"Purge", "ChangeIcon(135)"}));
  EXPECT_EQ(world.shutdown.requests, 1);
}

// One starting state, one telegram, the shutdown calls expected, and the pending flag after it.
struct Transition {
  const char* name;
  std::int32_t initiated;
  std::int32_t stop;
  std::vector<std::uint8_t> telegram;
  std::vector<std::string> calls;
  std::int32_t initiatedAfter;
};
// Lets gtest print a case by its name.
void PrintTo(const Transition& c, std::ostream* os) { *os << c.name; }

class PowerTransitions : public SupervisionTest, public ::testing::WithParamInterface<Transition> {};

// Only bit 3 of data byte zero decides. Battery with nothing pending makes a request. Mains with a
// request pending aborts if stop is non-zero. Every other combination makes no call.
TEST_P(PowerTransitions, FollowTheBatteryFlagOfDataByteZero) {
  const auto& t = GetParam();
  dlg.m_bShutdownInitiated = t.initiated;
  dlg.m_bShutdownStop = t.stop;
  // 30 seconds, so every request made here matches kRequest.
  dlg.m_nShutdownTime = 30;
  Receive(t.telegram);
  EXPECT_EQ(world.log.Only(kShutdownCalls), t.calls);
  EXPECT_EQ(dlg.m_bShutdownInitiated, t.initiatedAfter);
}

const std::vector<std::string> kRequest{
    "LookupPrivilegeValue(SeShutdownPrivilege)", "EnableShutdownPrivilege(19)",
    "InitiateSystemShutdown(USV hat auf Akku-Betrieb umgeschaltet,30,1,0)"};
const std::vector<std::string> kAbort{"AbortSystemShutdown"};
const std::vector<std::string> kNothing{};

// Other bytes set to 0xFF, or holding bit 3 in a mains telegram, change nothing. The stop flag
// plays no part in a request, only in an abort.
INSTANTIATE_TEST_SUITE_P(
    Flag, PowerTransitions,
    ::testing::Values(
        Transition{"BatteryRequests", 0, 1, Telegram(kBattery), kRequest, 1},
        Transition{"BatteryWithOtherBytesAllSet", 0, 1, TelegramWithData(kBattery, 0xFF), kRequest, 1},
        Transition{"EveryBitOfByteZeroSet", 0, 0, Telegram(0xFF), kRequest, 1},
        Transition{"BatteryWhilePendingDoesNothing", 1, 1, Telegram(kBattery), kNothing, 1},
        Transition{"AllButBitThreeIsMainsAndAborts", 1, 1, Telegram(0xF7), kAbort, 0},
        Transition{"AnyNonZeroStopAllowsAbort", 1, 2, Telegram(kMains), kAbort, 0},
        Transition{"MainsWithAbortNotAllowedKeepsPending", 1, 0, Telegram(kMains), kNothing, 1},
        Transition{"MainsWithNothingPending", 0, 1, Telegram(kMains), kNothing, 0},
        Transition{"MainsWithNothingPendingNoStop", 0, 0, TelegramWithData(kMains, 0x08), kNothing,
                   0}),
    [](const ::testing::TestParamInfo<Transition>& param) { return param.param.name; });

// An abort clears the pending request, so the next battery telegram asks again with the delay set
// now, 45, not with what was left of 300.
TEST_F(SupervisionTest, AfterAnAbortTheNextBatteryTelegramStartsAFullCountdown) {
  dlg.m_nShutdownTime = 300;
  Receive(Telegram(kBattery));
  Receive(Telegram(kMains));
  dlg.m_nShutdownTime = 45;  // changed in the settings window meanwhile
  Receive(Telegram(kBattery));
  EXPECT_EQ(world.log.Only({"InitiateSystemShutdown", "AbortSystemShutdown"}),
            (std::vector<std::string>{
                "InitiateSystemShutdown(USV hat auf Akku-Betrieb umgeschaltet,300,1,0)",
                "AbortSystemShutdown",
                "InitiateSystemShutdown(USV hat auf Akku-Betrieb umgeschaltet,45,1,0)"}));
}

// With English set, the English message is sent, and a delay of 0 is passed on as 0 rather than
// replaced.
TEST_F(SupervisionTest, MessageFollowsTheLanguageAndAZeroDelayIsPassedOn) {
  dlg.m_texts.m_nLanguage = LANG_ENGLISH;
  dlg.m_nShutdownTime = 0;
  Receive(Telegram(kBattery));
  EXPECT_EQ(world.log.Only({"InitiateSystemShutdown"}),
            (std::vector<std::string>{"InitiateSystemShutdown(UPS switched into buffer mode,0,1,0)"}));
}

// Without the privilege the request is still made: the system decides.
TEST_F(SupervisionTest, PrivilegeThatCannotBeEnabledStillRequests) {
  // Enabling fails, but the request is still made and counts as pending once accepted.
  world.shutdown.enableSucceeds = false;
  Receive(Telegram(kBattery));
  EXPECT_EQ(world.log.Only(kShutdownCalls), kRequest);
  EXPECT_EQ(dlg.m_bShutdownInitiated, 1);
}

TEST_F(SupervisionTest, FailedPrivilegeLookupSkipsEnablingButStillRequests) {
  // Without a looked-up value there is nothing to enable, so that call is left out.
  world.shutdown.lookupSucceeds = false;
  Receive(Telegram(kBattery));
  EXPECT_EQ(world.log.Only(kShutdownCalls),
            (std::vector<std::string>{
                "LookupPrivilegeValue(SeShutdownPrivilege)",
                "InitiateSystemShutdown(USV hat auf Akku-Betrieb umgeschaltet,30,1,0)"}));
  EXPECT_EQ(dlg.m_bShutdownInitiated, 1);
}

// A refused request is not pending: while the UPS stays on battery every
// telegram asks again, privilege step included, until the system takes it.
TEST_F(SupervisionTest, RefusedRequestIsRetriedWithTheNextBatteryTelegram) {
  // Each refused request leaves the pending flag at 0, so the next battery telegram repeats the
  // whole privilege step. That makes three requests in all; the fourth telegram finds one pending.
  world.shutdown.initiateSucceeds = false;
  Receive(Telegram(kBattery));
  EXPECT_EQ(dlg.m_bShutdownInitiated, 0);
  Receive(Telegram(kBattery));
  EXPECT_EQ(dlg.m_bShutdownInitiated, 0);
  world.shutdown.initiateSucceeds = true;
  Receive(Telegram(kBattery));
  EXPECT_EQ(dlg.m_bShutdownInitiated, 1);
  Receive(Telegram(kBattery));

  std::vector<std::string> expected;
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), kRequest.begin(), kRequest.end());
  EXPECT_EQ(world.log.Only(kShutdownCalls), expected);
  // A refused request never showed buffer mode: the pulses stayed green.
  EXPECT_EQ(world.log.Only({"ChangeIcon"}),
            (std::vector<std::string>{"ChangeIcon(132)", "ChangeIcon(132)", "ChangeIcon(132)",
                                      "ChangeIcon(135)"}));
}

// A mains telegram while a refused request left nothing pending aborts
// nothing.
TEST_F(SupervisionTest, MainsAfterARefusedRequestAbortsNothing) {
  // Nothing is pending after the refusal, so mains has nothing to cancel.
  world.shutdown.initiateSucceeds = false;
  Receive(Telegram(kBattery));
  Receive(Telegram(kMains));
  EXPECT_EQ(world.shutdown.aborts, 0);
}

// This program no longer holds a countdown after its abort, whatever the
// abort reported; the next battery telegram asks anew.
TEST_F(SupervisionTest, FailedAbortStillClearsThePendingShutdown) {
  // The pending flag is cleared whether or not the abort succeeded, so requests reaches 2 with the
  // next battery telegram.
  world.shutdown.abortSucceeds = false;
  Receive(Telegram(kBattery));
  Receive(Telegram(kMains));
  EXPECT_EQ(dlg.m_bShutdownInitiated, 0);
  Receive(Telegram(kBattery));
  EXPECT_EQ(world.shutdown.requests, 2);
}

// ---- critical UPS states, as the nut:// channel reports them ----

void Alarm(FakeSerialChannel& serial, CVeltoraDlg& dlg, PowerAlarm alarm) {
  // The alarm is read from the channel when the notification arrives, so it must be set first.
  serial.alarm = alarm;
  dlg.OnSerialNotify(kEvPowerAlarm, 0);
}

TEST_F(SupervisionTest, EachAlarmPowersOffAtOnceAndSaysWhy) {
  struct Case {
    PowerAlarm alarm;
    std::int32_t language;
    const char* message;
  };
  // Each alarm asks for an immediate shutdown with delay 0, whatever m_nShutdownTime holds. The
  // message is the battery message followed by the reason, in the chosen language.
  const Case cases[] = {
      {PowerAlarm::kLowBattery, LANG_GERMAN, "USV hat auf Akku-Betrieb umgeschaltet: Akku fast leer"},
      {PowerAlarm::kForcedShutdown, LANG_ENGLISH,
       "UPS switched into buffer mode: the UPS's primary forces the shutdown"},
      {PowerAlarm::kLostOnBattery, LANG_ENGLISH,
       "UPS switched into buffer mode: UPS server lost while on battery"},
  };
  for (const Case& c : cases) {
    // Both flags are cleared so that each case starts with nothing pending and no immediate
    // power-off.
    dlg.m_bShutdownInitiated = 0;
    dlg.m_bPowerOffNow = 0;
    dlg.m_nShutdownTime = 300;
    dlg.m_texts.m_nLanguage = c.language;
    world.log.Clear();
    Alarm(world.serial, dlg, c.alarm);
    EXPECT_EQ(world.log.Only({"InitiateSystemShutdown"}),
              std::vector<std::string>{"InitiateSystemShutdown(" + std::string(c.message) + ",0,1,0)"});
    EXPECT_EQ(dlg.m_bShutdownInitiated, 1);
    // Repeated alarms and battery telegrams ask nothing more.
    Alarm(world.serial, dlg, c.alarm);
    // Once the immediate request is made, neither a repeated alarm nor a battery telegram asks
    // again.
    Receive(Telegram(kBattery));
    EXPECT_EQ(world.log.Only({"InitiateSystemShutdown"}).size(), 1u);
  }
}

TEST_F(SupervisionTest, AnAlarmReplacesTheDelayedPowerOffAndMainsCallsItOff) {
  dlg.m_nShutdownTime = 300;
  Receive(Telegram(kBattery));  // plain battery: the configured delay
  // The alarm comes while the delayed request is pending; it asks again with delay 0, and no abort
  // is logged between the two requests.
  Alarm(world.serial, dlg, PowerAlarm::kLowBattery);
  EXPECT_EQ(world.log.Only({"InitiateSystemShutdown", "AbortSystemShutdown"}),
            (std::vector<std::string>{
                "InitiateSystemShutdown(USV hat auf Akku-Betrieb umgeschaltet,300,1,0)",
                "InitiateSystemShutdown(USV hat auf Akku-Betrieb umgeschaltet: Akku fast leer,0,1,0)"}));
  // Mains back (abort allowed): called off; the next alarm asks again.
  world.serial.alarm = PowerAlarm::kNone;
  // Mains aborts the immediate request too, so the forced-shutdown alarm that follows makes the
  // third request.
  Receive(Telegram(kMains));
  EXPECT_EQ(dlg.m_bShutdownInitiated, 0);
  Alarm(world.serial, dlg, PowerAlarm::kForcedShutdown);
  EXPECT_EQ(world.shutdown.requests, 3);
  EXPECT_EQ(dlg.m_bShutdownInitiated, 1);
}

TEST_F(SupervisionTest, ARefusedImmediateRequestGivesUpTheOldCountdownAndIsAskedAgain) {
  // Where the system keeps a running countdown, a second request is refused:
  // the old one is aborted and the immediate one asked for.
  dlg.m_bShutdownInitiated = 1;
  // With a countdown pending and every request refused, three calls are made and nothing stays
  // pending, so the next alarm asks again and succeeds.
  world.shutdown.initiateSucceeds = false;
  Alarm(world.serial, dlg, PowerAlarm::kLostOnBattery);
  EXPECT_EQ(world.log.Only({"InitiateSystemShutdown", "AbortSystemShutdown"}).size(), 3u);
  EXPECT_EQ(dlg.m_bShutdownInitiated, 0);
  world.shutdown.initiateSucceeds = true;
  Alarm(world.serial, dlg, PowerAlarm::kLostOnBattery);
  EXPECT_EQ(dlg.m_bShutdownInitiated, 1);
  // No alarm, no request.
  dlg.m_bShutdownInitiated = 0;
  dlg.m_bPowerOffNow = 0;
  // An alarm notification with kNone makes no request.
  const int before = world.shutdown.requests;
  Alarm(world.serial, dlg, PowerAlarm::kNone);
  EXPECT_EQ(world.shutdown.requests, before);
}

}  // namespace
}  // namespace veltora::test
