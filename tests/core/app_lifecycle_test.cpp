// Start of the process, the dialog's initialisation, and the end of the
// process, as one ordered record across every service.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/veltora_app.h"
#include "res/resource_ids.h"
#include "tests/core/dialog_fixture.h"

namespace veltora::test {
namespace {

// The named object that the instance checker creates and looks for, compared as logged text.
const std::string kMapping = "6F1C2B9E-3D4A-4E8B-9C27-5A0F1D3E7B42_CInstanceChecker_MMF";

class AppTest : public DialogTest {
 protected:
  // Stores port COM7, a delay of 300 and stop 1, so the dialog's load has values to apply.
  AppTest() { Store(u"COM7", 300, 1); }
  // A new application object for each run. These tests expect false from InitInstance for both the
  // first and the second instance.
  bool Run() { return CVeltoraApp(platform, world.Services()).InitInstance(); }
  FakeAppPlatform platform{world.log};
};

// Reads and writes of the settings store have tests of their own; here only
// where the load happens matters. The port list's twenty items are checked
// apart.
const std::vector<std::string> kStoreAndList = {"RegQueryValue", "RegCloseKey", "LB_ADDSTRING"};

TEST_F(AppTest, FirstInstanceStartsRunsAndEndsInOrder) {
  // whileModal runs inside DoModal after the dialog has initialised. The tray menu's exit item
  // ends the modal loop.
  platform.whileModal = [this](CVeltoraDlg& dialog) {
    world.log.Add("-- running");
    dialog.OnCommand(ID_TRAY_EXIT, 0);  // the tray menu's exit item
  };
  EXPECT_FALSE(Run());

  // Shared tail of each help-button record: bitmap, offset, flat style, focus offset and cursor.
  const std::string help = ",bmp140,off0x0,flat1,focus0x0,cur141)";
  // Except drops the store reads and list adds, so everything else is compared in exact order. The
  // instance name is checked twice: by the app before DoModal, then during dialog initialisation
  // just before it is created. The tray icon is added and the window hidden before the settings
  // key is opened, and the 5000 ms timer is the last step before the dialog runs.
  EXPECT_EQ(Except(world.log, kStoreAndList),
            (Calls{"InitCommonControlsEx(255)",
                   "InitApplication",
                   "SetMainWindow(dlg)",
                   "NamedExists(" + kMapping + ")",
                   "DoModal",
                   "TrayAdd(133,Veltora)",
                   "SetIcon(big,128)",
                   "SetIcon(small,128)",
                   "ShowWindow(SW_HIDE)",
                   "HideToTray",
                   "NamedExists(" + kMapping + ")",
                   "NamedCreate(" + kMapping + ",12648430)",
                   "RegOpenKey(Software\\Orlan\\Veltora,131103)",
                   "DTM_SETSYSTEMTIME(5:0)",
                   "DTM_SETFORMAT(mm:ss)",
                   "BM_SETCHECK(1)",
                   "LB_SETTOPINDEX(6)",
                   "SerialOpen(COM7,0,0,0,0)",
                   "SetLineFormat(9600,8,0,0)",
                   "SetFlowControl(0)",
                   "ChangeTip(Warte auf Verbindung)",
                   "SetUpHelpButton(1007" + help,
                   "SetUpHelpButton(1008" + help,
                   "SetUpHelpButton(1009" + help,
                   "TipCreate",
                   "TipSetMaxWidth(200)",
                   "TipAddTool(1007)",
                   "TipAddTool(1008)",
                   "TipAddTool(1009)",
                   "TipSetDisplayTime(4294967295)",
                   "TipSetInitialDelay(4294967295)",
                   "TipSetActive(1)",
                   "SetDlgItemText(1014,Com Port)",
                   "SetDlgItemText(1015,Shutdown Zeit [mm:ss])",
                   "SetDlgItemText(1006,Herunterfahren unterbrechbar)",
                   "SetDlgItemText(1000,Abbrechen)",
                   "SetDlgItemText(1003,Übernehmen)",
                   "SetWindowText(Veltora)",
                   "SetTimer(2,5000)",
                   "-- running",
                   "EndDialog(1)",
                   "DoModalEnd",
                   "SetMainWindow(null)",
                   // The dialog object goes: port released, tray icon last.
                   "SerialClose",
                   "TrayDelete"}));
  // The port list is checked only by its count of twenty items.
  EXPECT_EQ(world.controls.listItems.size(), 20u);
  EXPECT_EQ(platform.mainWindow, nullptr);
  EXPECT_FALSE(world.serial.IsOpen());
  EXPECT_FALSE(world.tray.shown);
  // The guard's name stays until the process itself ends.
  EXPECT_EQ(world.named.objects.size(), 1u);
}

TEST_F(AppTest, StartUpLeavesTheTrayAtNoLinkWithTheGermanMenu) {
  platform.whileModal = [this](CVeltoraDlg& dialog) {
    EXPECT_EQ(world.tray.icon, 133u);
    EXPECT_EQ(world.tray.tip, u"Warte auf Verbindung");
    EXPECT_EQ(dialog.m_trayIcon.m_menuTexts,
              (std::map<std::uint32_t, Text>{
                  {1, u"Beenden"}, {32771, u"Einstellungen"}, {32775, u"Info"}}));
    // A double click on the icon opens the settings.
    world.log.Clear();
    // The double click returns 1 and only posts the settings command; nothing runs inside the
    // notification itself.
    EXPECT_EQ(dialog.OnTrayNotify(130, kWmLButtonDblClk), 1);
    EXPECT_EQ(world.tray.postedCommands, std::vector<std::uint32_t>{ID_TRAY_SETTINGS});
  };
  Run();
}

TEST_F(AppTest, SecondInstanceOnlyShowsItsMessage) {
  // Seeding the named object makes the app see a running instance. It shows its message and stops
  // before DoModal, so no store, port or tray call is logged.
  world.named.objects[Text(u"6F1C2B9E-3D4A-4E8B-9C27-5A0F1D3E7B42_CInstanceChecker_MMF")] = 1;
  EXPECT_FALSE(Run());
  EXPECT_EQ(world.log.Calls(),
            (Calls{"InitCommonControlsEx(255)", "InitApplication", "SetMainWindow(dlg)",
                   "NamedExists(" + kMapping + ")",
                   "AppMessageBox(Veltora wurde bereits gestartet,0)", "SetMainWindow(null)"}));
  EXPECT_EQ(platform.mainWindow, nullptr);
}

// No notification area at start: the program protects all the same, and its
// icon appears, as it stands by then, when an area does.
TEST_F(AppTest, WithoutANotificationAreaItProtectsAndAddsTheIconWhenOneAppears) {
  // Every tray add fails until the flag is set again below.
  world.tray.addSucceeds = false;
  platform.whileModal = [this](CVeltoraDlg& dialog) {
    EXPECT_TRUE(world.serial.IsOpen());
    world.serial.Queue(Telegram(0x08));
    dialog.OnSerialNotify(kEvRxChar, 0);
    // The telegram leads to one shutdown request even though no tray icon is shown.
    EXPECT_EQ(world.shutdown.requests, 1);

    world.tray.addSucceeds = true;
    world.log.Clear();
    // The restart handler adds the icon with the icon id and tip the dialog holds by then, not the
    // ones it tried at start.
    dialog.m_trayIcon.OnShellRestarted();
    EXPECT_EQ(world.log.Calls(), Calls{"TrayAdd(132,Warte auf Verbindung)"});
    dialog.OnCommand(ID_TRAY_EXIT, 0);
  };
  EXPECT_FALSE(Run());
  // The icon is still deleted at the end, after the failed first add and the later successful one.
  EXPECT_EQ(world.log.Calls().back(), "TrayDelete");
  EXPECT_EQ(world.named.objects.size(), 1u);
}

TEST_F(AppTest, EndClosesAKeyLeftOpenBeforeThePortAndTheIcon) {
  platform.whileModal = [this](CVeltoraDlg& dialog) {
    auto& key = dialog.m_regKey;
    // Opens the settings key through the dialog's holder and leaves it open, so the end of the
    // process has to close it.
    key.Registry().OpenKey(kSettingsKeyPath, kKeyReadWrite, key.Handle());
    world.log.Clear();
    dialog.OnCommand(ID_TRAY_EXIT, 0);
  };
  Run();
  // The open key is closed after the modal loop ends, before the port is released and the icon is
  // deleted.
  EXPECT_EQ(world.log.Calls(), (Calls{"EndDialog(1)", "DoModalEnd", "SetMainWindow(null)",
                                      "RegCloseKey", "SerialClose", "TrayDelete"}));
  EXPECT_TRUE(world.registry.openHandles().empty());
}

TEST_F(DialogTest, PortThatFailsAtStartUpShowsOnlyInTheTray) {
  Store(u"COM7", 300, 1);
  world.serial.openFailures[u"COM7"] = kErrorFileNotFound;
  // Builds the dialog directly, without the app, and then runs OnCreate and OnInitDialog as the
  // framework would.
  dlg.emplace(world.Services());
  ASSERT_EQ(dlg->OnCreate(), 0);
  EXPECT_TRUE(dlg->OnInitDialog());

  const auto& calls = world.log.Calls();
  const auto open = std::find(calls.begin(), calls.end(), "SerialOpen(COM7,0,0,0,0)");
  ASSERT_NE(open, calls.end());
  // The three calls right after the failed open: the failure tip, icon 133, and then the help
  // buttons. There is no message box and no line setup.
  EXPECT_EQ(Calls(open + 1, open + 4),
            (Calls{"ChangeTip(Port konnte nicht geöffnet werden)", "ChangeIcon(133)",
                   "SetUpHelpButton(1007,bmp140,off0x0,flat1,focus0x0,cur141)"}));
  EXPECT_TRUE(world.log.Only({"MessageBox", "SetLineFormat", "SetFlowControl"}).empty());
  EXPECT_EQ(world.tray.tip, u"Port konnte nicht geöffnet werden");
  EXPECT_EQ(world.tray.icon, 133u);
  // The watchdog still runs although the port failed, so supervision goes on.
  EXPECT_TRUE(world.timers.IsRunning(TIMER_WATCHDOG));
}

TEST(MinimisedIcon, CentresTruncatingTowardZero) {
  struct Case {
    int w, h, cx, cy;
    Point expected;
  };
  const Case cases[] = {
      {100, 80, 32, 32, {33, 23}},  // (100-33)/2 = 33.5
      {101, 81, 32, 32, {34, 24}},
      {31, 30, 32, 32, {-1, -1}},   // -2/2 and -3/2: toward zero, not down
      {0, 16, 32, 32, {-16, -8}},   // -33/2 and -17/2
  };
  // Each case subtracts one more than the icon size before halving: 101x81 gives (101-33)/2 = 34
  // and (81-33)/2 = 24.
  for (const auto& c : cases) {
    EXPECT_EQ(CVeltoraDlg::MinimisedIconPosition(c.w, c.h, c.cx, c.cy), c.expected)
        << c.w << "x" << c.h;
  }
}

}  // namespace
}  // namespace veltora::test
