// The notification-area icon: menu on right-button release, double click,
// item texts, tooltip length, changes while absent, shell restarts, removal.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/fakes/fakes.h"
#include "tray/system_tray.h"

namespace veltora::test {
namespace {

using Calls = std::vector<std::string>;
using MenuItems = std::vector<std::pair<std::uint32_t, Text>>;

// Mouse message codes arrive as the second argument of HandleTrayEvent, as the shell reports them
// for the icon.
constexpr std::intptr_t kWmLButtonDown = 0x201;
constexpr std::intptr_t kWmLButtonUp = 0x202;
constexpr std::intptr_t kWmRButtonDown = 0x204;

// The members are declared in dependency order: the shell logs into log, and the tray talks to the
// shell. The tray lives in an optional so a test can destroy it with holder.reset() and check what
// removal sends, while tray stays a reference to its contents.
class TrayTest : public ::testing::Test {
 protected:
  // Start-up state: icon 133 is shown and 32771 is the default item, chosen by command rather than
  // by position. The log is then cleared so each test sees only its own calls.
  void AddAsAtStartUp() {
    ASSERT_TRUE(tray.AddTrayIcon(133));
    tray.SetDefaultCommand(32771, false);
    log.Clear();
  }
  CallLog log;
  FakeTrayShell shell{log};
  std::optional<CSystemTrayEx> holder{std::in_place, shell};
  CSystemTrayEx& tray = *holder;
};

TEST_F(TrayTest, AddShowsTheNoLinkIconWithTheProgramNameAsTip) {
  EXPECT_TRUE(tray.AddTrayIcon(133));
  // A fresh icon carries the program name as its tip, and the add is its only shell call.
  EXPECT_EQ(log.Calls(), Calls{"TrayAdd(133,Veltora)"});
  EXPECT_TRUE(tray.IsInNotificationArea());
}

TEST_F(TrayTest, RightButtonReleaseShowsTheResourceMenuAtThePointer) {
  AddAsAtStartUp();
  // Only icon id 130 is handled. A right release returns 1 and runs the whole popup sequence, with
  // the menu tracked at the fake cursor position 1200,780 and WM_NULL posted after it closes.
  EXPECT_EQ(tray.HandleTrayEvent(130, kWmRButtonUp), 1);
  EXPECT_EQ(log.Calls(),
            (Calls{"LoadMenu(130)", "SetMenuDefaultItem(32771,0)", "GetCursorPos",
                   "SetForegroundWindow", "TrackPopupMenu(1200,780)", "PostMessage(WM_NULL)",
                   "DestroyMenu"}));
  // Without recorded texts the menu keeps the German resource texts; the separator shows as id 0
  // with an empty text.
  EXPECT_EQ(shell.lastMenu, (MenuItems{{32775, u"Info"}, {32771, u"Einstellungen"}, {0, u""},
                                       {1, u"Beenden"}}));
  EXPECT_EQ(shell.lastMenuDefault, 32771u);
}

TEST_F(TrayTest, RecordedTextsReachEveryFreshMenuAndTheLastTextWins) {
  AddAsAtStartUp();
  // Recording the same id twice keeps only the later text.
  tray.SetMenuText(32771, u"Einstellungen");
  tray.SetMenuText(32771, u"Settings");
  tray.SetMenuText(32775, u"About");
  tray.SetMenuText(1, u"Close");
  EXPECT_TRUE(log.Calls().empty()) << "recording a text touches no menu";

  for (int opening = 0; opening < 2; ++opening) {
    log.Clear();
    tray.HandleTrayEvent(130, kWmRButtonUp);
    EXPECT_EQ(shell.lastMenu,
              (MenuItems{{32775, u"About"}, {32771, u"Settings"}, {0, u""}, {1, u"Close"}}));
    // The texts go in after the default item is set and before the menu shows.
    const auto& calls = log.Calls();
    // The ten calls are the seven of a plain opening plus one ModifyMenu per distinct recorded id:
    // 32771 was recorded twice but counts once, giving three.
    ASSERT_EQ(calls.size(), 10u);
    EXPECT_EQ(calls[1], "SetMenuDefaultItem(32771,0)");
    EXPECT_EQ(log.Only({"ModifyMenu"}).size(), 3u);
    // rfind with position 0 works as a starts-with check.
    for (std::size_t i = 2; i < 5; ++i) EXPECT_EQ(calls[i].rfind("ModifyMenu(", 0), 0u) << calls[i];
    EXPECT_EQ(calls[5], "GetCursorPos");
  }
}

// Hosts that attach the menu to the icon ready it themselves before it shows.
TEST_F(TrayTest, ReadyMenuSetsTheDefaultItemAndTheRecordedTexts) {
  AddAsAtStartUp();
  tray.SetMenuText(32775, u"About");
  FakePopupMenu menu(log);
  // ReadyMenu sets the default item and then only the recorded texts. That is why item 32771 keeps
  // its German resource text in this test.
  tray.ReadyMenu(menu);
  EXPECT_EQ(log.Calls(), (Calls{"SetMenuDefaultItem(32771,0)", "ModifyMenu(32775,About)"}));
  EXPECT_EQ(menu.defaultItem, 32771u);
  EXPECT_EQ(menu.items[0], (std::pair<std::uint32_t, Text>{32775, u"About"}));
  EXPECT_EQ(menu.items[1], (std::pair<std::uint32_t, Text>{32771, u"Einstellungen"}));
}

TEST_F(TrayTest, MouseEventsOtherThanRightReleaseAndDoubleClick) {
  struct Case {
    const char* what;
    std::uintptr_t iconId;
    std::intptr_t mouse;
    std::intptr_t result;
    Calls calls;
  };
  // Events are matched on the low word, so a double click with high bits set still posts the
  // default command. Other mouse events on icon 130 are consumed with result 1 and no calls, while
  // events for any other icon id return 0.
  const Case cases[] = {
      {"double click", 130, kWmLButtonDblClk, 1, {"SetForegroundWindow", "PostCommand(32771)"}},
      {"double click, high word set", 130, 0x7FFF0000 | kWmLButtonDblClk, 1,
       {"SetForegroundWindow", "PostCommand(32771)"}},
      {"left press", 130, kWmLButtonDown, 1, {}},
      {"single click", 130, kWmLButtonUp, 1, {}},
      {"right press", 130, kWmRButtonDown, 1, {}},
      {"move", 130, kWmMouseMove, 1, {}},
      {"other icon, right release", 131, kWmRButtonUp, 0, {}},
      {"other icon, double click", 0, kWmLButtonDblClk, 0, {}},
  };
  AddAsAtStartUp();
  for (const auto& c : cases) {
    log.Clear();
    EXPECT_EQ(tray.HandleTrayEvent(c.iconId, c.mouse), c.result) << c.what;
    EXPECT_EQ(log.Calls(), c.calls) << c.what;
  }
}

TEST_F(TrayTest, EventsAreIgnoredWithoutATargetOrAMenu) {
  AddAsAtStartUp();
  shell.menuLoads = false;
  // When the menu fails to load, the event returns 0 after the single LoadMenu attempt.
  EXPECT_EQ(tray.HandleTrayEvent(130, kWmRButtonUp), 0);
  EXPECT_EQ(log.Calls(), Calls{"LoadMenu(130)"});

  log.Clear();
  // Without a target, both double click and right release return 0 before any shell call.
  tray.SetHasTarget(false);
  EXPECT_EQ(tray.HandleTrayEvent(130, kWmLButtonDblClk), 0);
  EXPECT_EQ(tray.HandleTrayEvent(130, kWmRButtonUp), 0);
  EXPECT_TRUE(log.Calls().empty());
}

TEST_F(TrayTest, DefaultItemByPositionDoubleClicksThatItem) {
  ASSERT_TRUE(tray.AddTrayIcon(133));
  // Chosen by position, item 1 of the menu is 32771, because position 0 holds 32775, so a double
  // click posts 32771.
  tray.SetDefaultCommand(1, true);
  log.Clear();
  tray.HandleTrayEvent(130, kWmLButtonDblClk);
  EXPECT_EQ(shell.postedCommands, std::vector<std::uint32_t>{32771});
}

TEST_F(TrayTest, TooltipIsCutTo127Characters) {
  AddAsAtStartUp();
  Text tip;
  // The tip is 200 letters cycling a to z; both the shell and the stored tip keep only the first
  // 127.
  for (int i = 0; i < 200; ++i) tip += static_cast<char16_t>(u'a' + i % 26);
  tray.ChangeTip(tip);
  EXPECT_EQ(shell.tip, tip.substr(0, 127));
  EXPECT_EQ(tray.CurrentTip().size(), 127u);
}

TEST_F(TrayTest, ShellRestartAddsTheLatestIconAndTipAgain) {
  AddAsAtStartUp();
  tray.ChangeIcon(131);
  tray.ChangeTip(u"Datenempfang");
  log.Clear();
  // A restart returns 0 and re-adds in one call with the latest icon 131 and tip, not the ones
  // from start-up.
  EXPECT_EQ(tray.OnShellRestarted(), 0);
  EXPECT_EQ(log.Calls(), Calls{"TrayAdd(131,Datenempfang)"});
  EXPECT_TRUE(tray.IsInNotificationArea());

  // Menu and double click work as before.
  log.Clear();
  tray.HandleTrayEvent(130, kWmLButtonDblClk);
  EXPECT_EQ(shell.postedCommands, std::vector<std::uint32_t>{32771});
}

// No notification area at start (the desktop still starting): changes are
// only kept, and the next area that appears gets the icon as it stands.
TEST_F(TrayTest, IconRefusedAtStartIsAddedWhenAnAreaAppears) {
  shell.addSucceeds = false;
  EXPECT_FALSE(tray.AddTrayIcon(133));
  tray.SetDefaultCommand(32771, false);
  tray.ChangeIcon(134);
  tray.ChangeTip(u"Pufferbetrieb");
  // While the area refuses, the icon stays absent and the changes are only kept; once an add
  // succeeds, the single TrayAdd carries icon 134 and its tip, later changes reach the shell
  // directly, and destruction deletes the icon.
  tray.OnShellRestarted();  // an area that still refuses
  EXPECT_FALSE(tray.IsInNotificationArea());

  shell.addSucceeds = true;
  log.Clear();
  EXPECT_EQ(tray.OnShellRestarted(), 0);
  EXPECT_TRUE(tray.IsInNotificationArea());
  EXPECT_TRUE(tray.ChangeIcon(135));
  tray.HandleTrayEvent(130, kWmLButtonDblClk);
  holder.reset();
  EXPECT_EQ(log.Calls(), (Calls{"TrayAdd(134,Pufferbetrieb)", "ChangeIcon(135)",
                                 "SetForegroundWindow", "PostCommand(32771)", "TrayDelete"}));
}

// A re-add the restarted area refuses leaves the icon away until the next
// restart; meanwhile changes are only kept.
TEST_F(TrayTest, AFailedReAddWaitsForTheNextRestart) {
  AddAsAtStartUp();
  shell.addSucceeds = false;
  // After this refused re-add, changes return false and touch nothing, even once adds would
  // succeed again; only the next restart puts the icon back, with the latest values.
  tray.OnShellRestarted();
  EXPECT_FALSE(tray.IsInNotificationArea());

  shell.addSucceeds = true;
  log.Clear();
  EXPECT_FALSE(tray.ChangeIcon(135));
  EXPECT_FALSE(tray.ChangeTip(u"Pufferbetrieb"));
  EXPECT_TRUE(log.Calls().empty());
  tray.OnShellRestarted();
  EXPECT_EQ(log.Calls(), Calls{"TrayAdd(135,Pufferbetrieb)"});
  EXPECT_TRUE(tray.IsInNotificationArea());
}

TEST_F(TrayTest, ChangesWhileNeverAddedAreOnlyKept) {
  shell.addSucceeds = false;
  EXPECT_FALSE(tray.AddTrayIcon(133));
  log.Clear();
  tray.ChangeIcon(131);
  tray.ChangeTip(u"Datenempfang");
  EXPECT_EQ(tray.CurrentIcon(), 131u);
  EXPECT_EQ(tray.CurrentTip(), u"Datenempfang");
  // An icon that was never added sends no TrayDelete when destroyed.
  holder.reset();
  EXPECT_TRUE(log.Calls().empty());
}

TEST_F(TrayTest, DestructionRemovesTheIcon) {
  AddAsAtStartUp();
  tray.SetMenuText(1, u"Close");
  // A recorded menu text adds no calls at destruction; the only one is the delete, and afterwards
  // the shell shows no icon.
  holder.reset();
  EXPECT_EQ(log.Calls(), Calls{"TrayDelete"});
  EXPECT_FALSE(shell.shown);
}

}  // namespace
}  // namespace veltora::test
