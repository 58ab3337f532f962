// The journal tray: one line per change of what the tray would show, worded
// for an administrator, never one per telegram.
#include "tray/journal/journal_tray_shell.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "res/resource_ids.h"
#include "ui/text_table.h"

namespace veltora {
namespace {

// Captures each journal line, with its priority, that the shell emits under the prefix "ups: ".
class JournalTrayTest : public ::testing::Test {
 protected:
  Text Tip(int id) const { return texts.GetText(id); }
  // Stands in for one telegram arriving, shown as a pulse icon; pending picks the battery variant.
  void Telegram(bool pending) {
    tray.ModifyIcon(pending ? IDI_STATE_BATTERY_PULSE : IDI_STATE_OK_PULSE);
  }
  TextTable texts;
  std::vector<std::pair<LogPriority, std::string>> lines;
  JournalTrayShell tray{[this](LogPriority p, const std::string& l) { lines.emplace_back(p, l); },
                        "ups: "};
};

// 51 telegrams and three repeated lost-link signals must still produce only four lines.
TEST_F(JournalTrayTest, ALinkThatIsLostAndComesBackGivesOneLineEach) {
  tray.Add(IDI_STATE_NO_LINK, u"Veltora");
  tray.ModifyTip(Tip(TXT_WAITING));
  for (int i = 0; i < 50; ++i) {
    Telegram(false);
    tray.ModifyTip(Tip(TXT_RECEIVING));
    tray.ModifyIcon(IDI_STATE_OK);
  }
  for (int i = 0; i < 3; ++i) {  // the watchdog shows the lost link every 5 s
    tray.ModifyIcon(IDI_STATE_NO_LINK);
    tray.ModifyTip(Tip(TXT_NO_CONNECTION));
  }
  Telegram(false);
  tray.ModifyTip(Tip(TXT_RECEIVING));
  // 50 telegrams from the loop plus the single one after the link comes back.
  EXPECT_EQ(tray.Telegrams(), 51u);
  const std::vector<std::pair<LogPriority, std::string>> expected{
      {LogPriority::kInfo, "ups: waiting for telegrams from the UPS"},
      {LogPriority::kNotice, "ups: link established: telegrams arrive"},
      {LogPriority::kWarning, "ups: link lost: no telegram for 5 s"},
      {LogPriority::kNotice, "ups: link back: telegrams arrive again"}};
  EXPECT_EQ(lines, expected);
}

// Each known tip text maps to its own fixed wording and priority.
TEST_F(JournalTrayTest, PowerStatesAndEitherLanguageAreNamed) {
  // The tip texts are fetched in English here, and they must still be recognised.
  texts.m_nLanguage = LANG_ENGLISH;
  tray.ModifyTip(Tip(TXT_PORT_OPEN_FAILED));
  tray.ModifyTip(Tip(TXT_WAITING));
  tray.ModifyTip(Tip(TXT_NO_CONNECTION));
  tray.ModifyTip(Tip(TXT_BUFFER_MODE));
  tray.ModifyTip(Tip(TXT_RECEIVING));
  // An unrecognised tip is logged as it stands, after the prefix, at kInfo.
  tray.ModifyTip(u"something else");
  const std::vector<std::pair<LogPriority, std::string>> expected{
      {LogPriority::kError, "ups: no serial port open: the UPS is not watched"},
      {LogPriority::kInfo, "ups: waiting for telegrams from the UPS"},
      {LogPriority::kWarning, "ups: no telegram from the UPS within 5 s"},
      {LogPriority::kWarning, "ups: link back: buffer mode, a power-off is pending"},
      {LogPriority::kNotice, "ups: on mains: no power-off pending"},
      {LogPriority::kInfo, "ups: something else"}};
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace veltora
