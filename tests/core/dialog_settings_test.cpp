// The settings window: showing it, Accept in both outcomes, Cancel, the port
// list, the delay picker, the language switch and the command table.
#include <gtest/gtest.h>

#include "res/resource_ids.h"
#include "tests/core/dialog_fixture.h"

namespace veltora::test {
namespace {

const std::vector<std::string> kStore = {"Reg"};

// What the user does in the window before pressing a button.
void Edit(FakeControls& controls, int topIndex, std::uint16_t minutes, std::uint16_t seconds,
          int check) {
  controls.topIndex = topIndex;
  controls.picker.wMinute = minutes;
  controls.picker.wSecond = seconds;
  controls.check = check;
}

TEST_F(DialogTest, SettingsCommandCopiesTheSettingsInForceAndShowsTheWindow) {
  Store(u"COM7", 300, 1);
  Start();
  Edit(world.controls, 2, 1, 2, 0);  // left over from a cancelled edit
  dlg->OnCommand(ID_TRAY_SETTINGS, 0);
  EXPECT_EQ(world.log.Calls(),
            (Calls{"LB_SETTOPINDEX(6)", "DTM_SETSYSTEMTIME(5:0)", "BM_SETCHECK(1)", "ShowFromTray"}));
  EXPECT_EQ(world.controls.topIndex, 6);
  EXPECT_EQ(world.controls.picker.wMinute, 5);
  EXPECT_EQ(world.controls.picker.wSecond, 0);
  EXPECT_EQ(world.controls.check, 1);
}

TEST_F(DialogTest, AcceptReopensSavesAndParksTheWindow) {
  Store(u"COM7", 300, 1);
  Start();
  Edit(world.controls, 2, 2, 30, 0);
  dlg->OnCommand(IDC_BUTTON_ACCEPT, kBnClicked);

  EXPECT_EQ(Except(world.log, kStore),
            (Calls{"DTM_GETSYSTEMTIME", "BM_GETCHECK", "LB_GETTOPINDEX", "LB_GETTEXT(2)",
                   "SerialClose", "SerialOpen(COM3,0,0,0,0)", "SetLineFormat(9600,8,0,0)",
                   "SetFlowControl(0)", "ShowDlgItem(1004,0)", "DTM_SETSYSTEMTIME(2:30)",
                   "HideToTray"}));
  // The save lies between hiding the error text and setting the picker.
  const auto& calls = world.log.Calls();
  const auto save = std::find(calls.begin(), calls.end(), "ShowDlgItem(1004,0)") + 1;
  ASSERT_NE(save, calls.end());
  EXPECT_EQ(save->rfind("RegOpenKey", 0), 0u);

  EXPECT_EQ(StoredPort(), u"COM3");
  EXPECT_EQ(StoredDword(kValueShutdownTime), 150u);
  EXPECT_EQ(StoredDword(kValueShutdownStop), 0u);
  EXPECT_EQ(dlg->m_nPortIndex, 2);
  EXPECT_EQ(dlg->m_nShutdownTime, 150u);
  EXPECT_EQ(dlg->m_bShutdownStop, 0);
  EXPECT_EQ(world.serial.openPort, u"COM3");
}

TEST_F(DialogTest, AcceptWithAPortThatFailsKeepsTheStoreAndTheWindow) {
  Store(u"COM7", 300, 1);
  Start();
  world.serial.openFailures[u"COM3"] = kErrorAccessDenied;
  Edit(world.controls, 2, 2, 30, 0);
  dlg->OnCommand(IDC_BUTTON_ACCEPT, kBnClicked);

  EXPECT_EQ(world.log.Calls(),
            (Calls{"DTM_GETSYSTEMTIME", "BM_GETCHECK", "LB_GETTOPINDEX", "LB_GETTEXT(2)",
                   "SerialClose", "SerialOpen(COM3,0,0,0,0)",
                   "MessageBox(Port konnte nicht geöffnet werden,16)"}));
  EXPECT_EQ(StoredPort(), u"COM7");
  EXPECT_EQ(StoredDword(kValueShutdownTime), 300u);
  EXPECT_EQ(StoredDword(kValueShutdownStop), 1u);
  EXPECT_EQ(dlg->m_nPortIndex, 6);
  // The new delay and flag are in force for this run all the same.
  EXPECT_EQ(dlg->m_nShutdownTime, 150u);
  EXPECT_EQ(dlg->m_bShutdownStop, 0);
  EXPECT_FALSE(world.serial.IsOpen());

  // The box speaks the language current at the moment.
  dlg->OnCommand(IDC_FLAG_EN, kStnClicked);
  world.log.Clear();
  dlg->OnAcceptSettings();
  EXPECT_EQ(world.log.Calls().back(), "MessageBox(Can't open Port,16)");
}

// A user who may not write the key: the new port is open and the values are
// in force, but the window stays up and says that nothing was stored.
TEST_F(DialogTest, AcceptWhoseSaveIsRefusedKeepsTheWindowAndSaysSo) {
  Store(u"COM7", 300, 1);
  world.registry.grantedAccess = kKeyRead;
  Start();
  EXPECT_EQ(dlg->m_nShutdownTime, 300u) << "the stored values apply without write rights";
  Edit(world.controls, 2, 2, 30, 0);
  dlg->OnCommand(IDC_BUTTON_ACCEPT, kBnClicked);

  EXPECT_EQ(Except(world.log, kStore),
            (Calls{"DTM_GETSYSTEMTIME", "BM_GETCHECK", "LB_GETTOPINDEX", "LB_GETTEXT(2)",
                   "SerialClose", "SerialOpen(COM3,0,0,0,0)", "SetLineFormat(9600,8,0,0)",
                   "SetFlowControl(0)", "ShowDlgItem(1004,0)", "DTM_SETSYSTEMTIME(2:30)",
                   "MessageBox(Die Einstellungen konnten nicht gespeichert werden. Sie gelten, "
                   "bis Veltora beendet wird.,16)"}));
  EXPECT_EQ(StoredPort(), u"COM7");
  EXPECT_EQ(StoredDword(kValueShutdownTime), 300u);
  EXPECT_EQ(StoredDword(kValueShutdownStop), 1u);
  // In force for this run: the open port, its list position, delay and flag.
  EXPECT_EQ(world.serial.openPort, u"COM3");
  EXPECT_EQ(dlg->m_nPortIndex, 2);
  EXPECT_EQ(dlg->m_nShutdownTime, 150u);
  EXPECT_EQ(dlg->m_bShutdownStop, 0);

  dlg->OnCommand(IDC_FLAG_EN, kStnClicked);
  world.log.Clear();
  dlg->OnAcceptSettings();
  EXPECT_EQ(world.log.Calls().back(),
            "MessageBox(The settings could not be saved. They apply until Veltora is closed.,16)");
  EXPECT_EQ(world.log.Only({"HideToTray"}), Calls{});
}

TEST_F(DialogTest, CancelAndCloseOnlyParkTheWindow) {
  Store(u"COM7", 300, 1);
  Start();
  Edit(world.controls, 2, 2, 30, 0);
  dlg->OnCommand(IDC_BUTTON_CANCEL, kBnClicked);
  dlg->OnClose();
  EXPECT_EQ(world.log.Calls(), (Calls{"HideToTray", "HideToTray"}));
  EXPECT_EQ(dlg->m_nShutdownTime, 300u);
  EXPECT_EQ(dlg->m_bShutdownStop, 1);
  EXPECT_EQ(dlg->m_nPortIndex, 6);
  EXPECT_TRUE(world.serial.IsOpen());
}

TEST(DialogPortList, FindsTheStoredNameAndAcceptUsesTheItem) {
  struct Case {
    Text stored;
    int index;
    Text acceptOpens;  // without touching the list
  };
  const Case cases[] = {
      {u"COM7", 6, u"COM7"},
      {u"com7", 6, u"COM7"},  // the search ignores case; the item's text is saved
      {u"COM20", 19, u"COM20"},
      {u"COM21", -1, u"COM1"},  // no such item: the list stays at COM1
      {u"COM7 ", -1, u"COM1"},  // whole texts only
      {u"", -1, u"COM1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.stored));
    DialogRig rig;
    auto& [world, dlg] = rig;
    rig.Store(c.stored, 300, 1);
    dlg.emplace(world.Services());
    ASSERT_EQ(dlg->OnCreate(), 0);
    dlg->OnInitDialog();

    EXPECT_EQ(world.controls.listItems.size(), 20u);
    EXPECT_EQ(world.controls.listItems.front(), u"COM1");
    EXPECT_EQ(world.controls.listItems.back(), u"COM20");
    EXPECT_EQ(dlg->m_nPortIndex, c.index);
    EXPECT_EQ(world.controls.topIndex, c.index == -1 ? 0 : c.index);
    EXPECT_EQ(world.log.Only({"LB_SETTOPINDEX"}).size(), c.index == -1 ? 0u : 1u);
    // Start-up opens the stored text as it is.
    EXPECT_EQ(world.log.Only({"SerialOpen"}),
              Calls{"SerialOpen(" + Utf8(c.stored) + ",0,0,0,0)"});

    dlg->OnAcceptSettings();
    EXPECT_EQ(world.serial.openPort, c.acceptOpens);
    EXPECT_EQ(rig.StoredPort(), c.acceptOpens);
    EXPECT_EQ(dlg->m_nPortIndex, world.controls.topIndex);
  }
}

TEST(FindStringExact, MatchesWholeTextsIgnoringAsciiCase) {
  std::array<Text, 20> items;
  for (std::size_t i = 0; i < items.size(); ++i) {
    items[i] = u"COM";
    for (char ch : std::to_string(i + 1)) items[i] += static_cast<char16_t>(ch);
  }
  EXPECT_EQ(FindStringExact(items, u"cOm12"), 11);
  EXPECT_EQ(FindStringExact(items, u"COM1"), 0);
  EXPECT_EQ(FindStringExact(items, u"COM"), -1);
  EXPECT_EQ(FindStringExact(items, u"COM10x"), -1);
}

TEST(DialogDelayPicker, MapsMinutesAndSecondsAndShowsLongDelaysAsTheLargest) {
  struct Case {
    std::uint32_t stored;
    std::uint16_t minutes, seconds;
    std::uint32_t afterAccept;  // what an untouched Accept stores
  };
  const Case cases[] = {
      {300, 5, 0, 300},
      {0, 0, 0, 0},
      {61, 1, 1, 61},
      {3599, 59, 59, 3599},
      // An hour or more cannot be shown; the window shows the longest it can,
      // never the picker's left-over time of day.
      {3600, 59, 59, 3599},
      {65541, 59, 59, 3599},  // 1092 minutes, 5 in 16 bits
      {0xFFFFFFFFu, 59, 59, 3599},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    DialogRig rig;
    auto& [world, dlg] = rig;
    rig.Store(u"COM1", c.stored, 1);
    rig.Start();
    EXPECT_EQ(world.controls.picker.wMinute, c.minutes);
    EXPECT_EQ(world.controls.picker.wSecond, c.seconds);
    EXPECT_EQ(dlg->m_nShutdownTime, c.stored) << "in force as stored until an Accept";

    dlg->OnSettings();
    EXPECT_EQ(world.controls.picker.wMinute, c.minutes);
    EXPECT_EQ(world.controls.picker.wSecond, c.seconds);

    dlg->OnAcceptSettings();
    EXPECT_EQ(dlg->m_nShutdownTime, c.afterAccept);
    EXPECT_EQ(rig.StoredDword(kValueShutdownTime), c.afterAccept);
  }
}

TEST_F(DialogTest, PickerKeepsItsDateAndHour) {
  Store(u"COM1", 300, 1);
  Start();
  // The picker's date is the start-up date at midnight.
  const SystemTime expected{2026, 12, 2, 15, 0, 5, 0, 0};
  EXPECT_EQ(world.controls.picker, expected);
}

TEST_F(DialogTest, FlagsSwitchWindowAndMenuTexts) {
  struct Case {
    int flag;
    Calls calls;
    std::vector<std::pair<std::uint32_t, Text>> menu;
  };
  const Case cases[] = {
      {IDC_FLAG_EN,
       {"SetDlgItemText(1014,Com Port)", "SetDlgItemText(1015,Shutdown Time [mm:ss])",
        "SetDlgItemText(1006,Shutdown interupteable)", "SetDlgItemText(1000,Cancel)",
        "SetDlgItemText(1003,Accept)", "SetWindowText(Veltora)"},
       {{32775, u"About"}, {32771, u"Settings"}, {0, u""}, {1, u"Close"}}},
      {IDC_FLAG_DE,
       {"SetDlgItemText(1014,Com Port)", "SetDlgItemText(1015,Shutdown Zeit [mm:ss])",
        "SetDlgItemText(1006,Herunterfahren unterbrechbar)", "SetDlgItemText(1000,Abbrechen)",
        "SetDlgItemText(1003,Übernehmen)", "SetWindowText(Veltora)"},
       {{32775, u"Info"}, {32771, u"Einstellungen"}, {0, u""}, {1, u"Beenden"}}},
  };
  Store(u"COM1", 300, 1);
  Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    world.log.Clear();
    dlg->OnCommand(static_cast<std::uint32_t>(c.flag), kStnClicked);
    EXPECT_EQ(world.log.Calls(), c.calls);
    dlg->OnTrayNotify(130, kWmRButtonUp);
    EXPECT_EQ(world.tray.lastMenu, c.menu);
  }
}

TEST_F(DialogTest, CommandsReachTheirHandlersOnlyWithTheirNotification) {
  struct Case {
    std::uint32_t id;
    std::uint32_t code;
    Calls calls;
  };
  const Case cases[] = {
      {IDC_PORT_LIST, kLbnSelChange, {}},
      {IDC_FLAG_EN, kStnDblClk, {}},
      {IDC_BUTTON_CANCEL, 5 /* BN_DOUBLECLICKED */, {}},
      {IDC_BUTTON_ACCEPT, 5, {}},
      {IDC_HELP_TIME, 5, {}},
      {4711, 0, {}},
      {IDC_PORT_ERROR, 0, {}},
      {IDC_HELP_PORT, kBnClicked, {"TipSetInitialDelay(0)"}},
      {IDC_HELP_TIME, kBnClicked, {"TipSetInitialDelay(0)"}},
      {IDC_HELP_STOP, kBnClicked, {"TipSetInitialDelay(0)"}},
      {ID_TRAY_EXIT, 0, {"EndDialog(1)"}},
  };
  Store(u"COM1", 300, 1);
  Start();
  for (const auto& c : cases) {
    world.log.Clear();
    dlg->OnCommand(c.id, c.code);
    EXPECT_EQ(world.log.Calls(), c.calls) << c.id << "/" << c.code;
  }
}

}  // namespace
}  // namespace veltora::test
