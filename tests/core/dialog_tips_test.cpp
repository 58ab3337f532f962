// Keyboard filter, switching the help tips on and off, and the tip texts.
#include <gtest/gtest.h>

#include "res/resource_ids.h"
#include "tests/core/dialog_fixture.h"

namespace veltora::test {
namespace {

// Each message passes through the tip relay exactly once, whatever its kind; only a key-down of
// Escape or Return is kept from the dialog, so a key-up, a character, a system key-down or a mouse
// move carrying the same code still reaches it.
TEST_F(DialogTest, PreTranslateRelaysFirstAndKeepsEscapeAndEnterFromTheDialog) {
  struct Case {
    std::uint32_t message;
    std::uintptr_t wParam;
    PreTranslateResult result;
  };
  // These message kinds carry Escape or Return as well, which shows that the filter checks the
  // message kind and not only the key code.
  constexpr std::uint32_t kWmKeyUp = 0x101, kWmChar = 0x102, kWmSysKeyDown = 0x104;
  const Case cases[] = {
      {kWmKeyDown, kVkEscape, PreTranslateResult::kSkipDialog},
      {kWmKeyDown, kVkReturn, PreTranslateResult::kSkipDialog},
      {kWmKeyDown, 0x20 /* space */, PreTranslateResult::kPassToDialog},
      {kWmKeyDown, 0x09 /* tab */, PreTranslateResult::kPassToDialog},
      {kWmKeyUp, kVkEscape, PreTranslateResult::kPassToDialog},
      {kWmChar, kVkReturn, PreTranslateResult::kPassToDialog},
      {kWmSysKeyDown, kVkReturn, PreTranslateResult::kPassToDialog},
      {kWmMouseMove, kVkEscape, PreTranslateResult::kPassToDialog},
  };
  Start();
  for (const auto& c : cases) {
    world.log.Clear();
    EXPECT_EQ(dlg->PreTranslateMessage({c.message, c.wParam, 0}), c.result)
        << c.message << "/" << c.wParam;
    // The relay is the only logged call in every case, including the two that are kept from the
    // dialog.
    EXPECT_EQ(world.log.Calls(), Calls{"TipRelay(" + std::to_string(c.message) + ")"});
  }
}

// Tip state is traced through start-up, a help click and the pointer leaving the window.
TEST_F(DialogTest, TipsStartOffComeOnWithAHelpClickAndGoOffOnLeave) {
  Start();
  EXPECT_EQ(world.tips.initialDelay, kTipsOffDelay);
  // The display time is the largest 32-bit value, so a tip that is shown does not time out by
  // itself.
  EXPECT_EQ(world.tips.displayTime, 0xFFFFFFFFu);

  // The mouse move asks for a leave notice; OnMouseLeave, which switches the tips off again,
  // depends on it.
  dlg->OnMouseMove();
  dlg->OnCommand(IDC_HELP_TIME, kBnClicked);
  EXPECT_EQ(world.tips.initialDelay, 0u);
  // Leaving returns 0 and puts the off delay back, which the log shows as 4294967295.
  EXPECT_EQ(dlg->OnMouseLeave(), 0);
  EXPECT_EQ(world.tips.initialDelay, kTipsOffDelay);
  EXPECT_EQ(world.log.Calls(), (Calls{"TrackMouseEvent(TME_LEAVE)", "TipSetInitialDelay(0)",
                                      "TipSetInitialDelay(4294967295)"}));
}

TEST_F(DialogTest, TipTextFollowsTheLanguageAndOnlyHelpButtonsHaveOne) {
  struct Case {
    std::int32_t language;
    int id;
    const char16_t* prefix;  // null: no text
  };
  // Languages 7 and -1 fall back to German, and ids that are not help buttons get no text.
  const Case cases[] = {
      {LANG_GERMAN, IDC_HELP_PORT,
       u"Auswahl der seriellen Schnittstelle, an der die USV angeschlossen ist"},
      {LANG_ENGLISH, IDC_HELP_PORT, u"Select the com port to which the UPS is connected"},
      {LANG_ENGLISH, IDC_HELP_TIME,
       u"If the UPS changes into buffer mode, a waiting time can be set before the computer "
       u"shuts down automatically.As soon"},
      {LANG_GERMAN, IDC_HELP_STOP, u"Wenn diese Option ausgew\u00e4hlt ist"},
      {7, IDC_HELP_PORT, u"Auswahl der seriellen"},  // out of range counts as German
      {-1, IDC_HELP_STOP, u"Wenn diese Option"},
      {LANG_ENGLISH, IDC_HELP_STOP + 1, nullptr},
      {LANG_GERMAN, 0, nullptr},
  };
  Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.language) + "/" + std::to_string(c.id));
    dlg->m_texts.m_nLanguage = c.language;
    // The sentinel pointer shows that a refused id leaves the out parameter as it was.
    const char16_t* untouched = u"untouched";
    const char16_t* text = untouched;
    EXPECT_EQ(dlg->OnNeedTipText(c.id, text), c.prefix != nullptr);
    if (c.prefix == nullptr) {
      EXPECT_EQ(text, untouched);
    } else {
      // Only the start of each text is compared; rfind at position 0 returns 0 only for a prefix.
      EXPECT_EQ(Text(text).rfind(c.prefix, 0), 0u) << Utf8(text);
    }
  }
}

}  // namespace
}  // namespace veltora::test
