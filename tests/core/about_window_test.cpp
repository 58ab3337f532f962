// The About window: texts from the table in the current language, the
// application icon, and the template's texts kept when none are given.
#include <gtest/gtest.h>

#include "res/resource_ids.h"
#include "tests/core/dialog_fixture.h"
#include "ui/about_dlg.h"

namespace veltora::test {
namespace {

TEST_F(DialogTest, AboutShowsTheSameTitleAndVersionInBothLanguages) {
  Start();
  FakeAboutWindow window(world.log);
  world.controls.onAbout = [&window](CAboutDlg& about) { EXPECT_TRUE(about.OnInitDialog(window)); };
  for (int flag : {IDC_FLAG_EN, IDC_FLAG_DE}) {
    dlg->OnCommand(static_cast<std::uint32_t>(flag), kStnClicked);
    world.log.Clear();
    dlg->OnCommand(ID_TRAY_ABOUT, 0);
    EXPECT_EQ(world.log.Calls(),
              (Calls{"RunAboutBox(Veltora Info,Veltora, Version 1.0.2)", "STM_SETICON(1011,128)",
                     "AboutSetWindowText(Veltora Info)",
                     "AboutSetDlgItemText(1016,Veltora, Version 1.0.2)"}))
        << flag;
  }
}

TEST(AboutWindow, EmptyTextsKeepTheTemplatesOwn) {
  CallLog log;
  FakeAboutWindow window(log);
  CAboutDlg about;
  EXPECT_TRUE(about.OnInitDialog(window));
  EXPECT_EQ(log.Calls(), std::vector<std::string>{"STM_SETICON(1011,128)"});
  EXPECT_EQ(window.title, u"Info \u00fcber Veltora");
  EXPECT_EQ(window.version, u"Veltora, Version 1.0.1");
}

}  // namespace
}  // namespace veltora::test
