// The bilingual text table and the help tip texts.
#include <gtest/gtest.h>

#include "res/resource_ids.h"
#include "tests/fakes/call_log.h"
#include "ui/help_texts.h"
#include "ui/text_table.h"

namespace veltora::test {
namespace {

// One row of the expected table: a text id with the exact German and English strings that GetText
// must return for it.
struct Entry {
  int id;
  const char16_t* german;
  const char16_t* english;
};

// Every text as the user sees it, typos included.
const Entry kEntries[] = {
    {TXT_WAITING, u"Warte auf Verbindung", u"Waiting for connection"},
    {TXT_PORT_OPEN_FAILED, u"Port konnte nicht ge\u00f6ffnet werden", u"Can't open Port"},
    {TXT_SHUTDOWN_MESSAGE, u"USV hat auf Akku-Betrieb umgeschaltet", u"UPS switched into buffer mode"},
    {TXT_RECEIVING, u"Datenempfang", u"Receiving Data"},
    {TXT_BUFFER_MODE, u"Pufferbetrieb", u"Buffermode"},
    {TXT_NO_CONNECTION, u"Keine Verbindung zur USV", u"No connection to UPS"},
    {TXT_LABEL_PORT, u"Com Port", u"Com Port"},
    {TXT_LABEL_TIME, u"Shutdown Zeit [mm:ss]", u"Shutdown Time [mm:ss]"},
    {TXT_LABEL_STOP, u"Herunterfahren unterbrechbar", u"Shutdown interupteable"},
    {TXT_BUTTON_ACCEPT, u"\u00dcbernehmen", u"Accept"},
    {TXT_BUTTON_CANCEL, u"Abbrechen", u"Cancel"},
    {TXT_TITLE, u"Veltora", u"Veltora"},
    {TXT_MENU_ABOUT, u"Info", u"About"},
    {TXT_MENU_SETTINGS, u"Einstellungen", u"Settings"},
    {TXT_MENU_EXIT, u"Beenden", u"Close"},
    {TXT_ABOUT_VERSION, u"Veltora, Version 1.0.2", u"Veltora, Version 1.0.2"},
    {TXT_ABOUT_TITLE, u"Veltora Info", u"Veltora Info"},
    {TXT_SETTINGS_NOT_SAVED,
     u"Die Einstellungen konnten nicht gespeichert werden. Sie gelten, bis Veltora beendet wird.",
     u"The settings could not be saved. They apply until Veltora is closed."},
};

// The size check ties the row count to kTextIdCount, so an id added to the table without a row
// here fails before the loop runs; the default language must be German before the test sets any
// language.
TEST(TextTable, EveryIdInBothLanguagesGermanFirst) {
  TextTable texts;
  EXPECT_EQ(texts.m_nLanguage, LANG_GERMAN);
  ASSERT_EQ(std::size(kEntries), static_cast<std::size_t>(kTextIdCount));
  for (const auto& e : kEntries) {
    SCOPED_TRACE(e.id);
    texts.m_nLanguage = LANG_GERMAN;
    EXPECT_EQ(Utf8(texts.GetText(e.id)), Utf8(e.german));
    texts.m_nLanguage = LANG_ENGLISH;
    EXPECT_EQ(Utf8(texts.GetText(e.id)), Utf8(e.english));
    // The table keeps two slots per id, German first: id 3, for example, sits at indices 6 and 7,
    // which is why 2 * id and 2 * id + 1 are read directly.
    EXPECT_EQ(texts.m_aTexts[static_cast<std::size_t>(2 * e.id)], e.german);
    EXPECT_EQ(texts.m_aTexts[static_cast<std::size_t>(2 * e.id + 1)], e.english);
  }
}

// GetText hands back a Text by value, so appending to it leaves the stored title unchanged for the
// next call.
TEST(TextTable, GetTextIsACopyTheCallerOwns) {
  TextTable texts;
  Text copy = texts.GetText(TXT_TITLE);
  copy += u"!";
  EXPECT_EQ(texts.GetText(TXT_TITLE), u"Veltora");
}

// Negative ids, ids at or past kTextIdCount, and any language other than German or English,
// including the largest int32, all yield an empty text.
TEST(TextTable, IdsAndLanguagesOutsideTheTableGiveEmptyText) {
  TextTable texts;
  for (int id : {-1, kTextIdCount, 1000}) EXPECT_TRUE(texts.GetText(id).empty()) << id;
  for (std::int32_t language : {-1, 2, 0x7FFFFFFF}) {
    texts.m_nLanguage = language;
    EXPECT_TRUE(texts.GetText(TXT_WAITING).empty()) << language;
    EXPECT_TRUE(texts.GetText(TXT_ABOUT_TITLE).empty()) << language;
  }
}

// HelpText takes a control id and a language number and returns a string pointer; German is the
// fallback for every language value except 1.
TEST(HelpTexts, EachButtonInBothLanguages) {
  struct Help {
    int id;
    const char16_t* german;
    const char16_t* english;
  };
  const Help help[] = {
      {IDC_HELP_PORT, u"Auswahl der seriellen Schnittstelle, an der die USV angeschlossen ist",
       u"Select the com port to which the UPS is connected"},
      {IDC_HELP_TIME,
       u"Hier kann angegeben werden, nach wieviel Minuten und Sekunden der Rechner heruntergefahren "
       u"werden soll wenn die USV in den Pufferbetrieb wechselt. Sobald die USV in den "
       u"Pufferbetrieb gewechselt ist, erscheint ein Windows Systemmenu, das \u00fcber die "
       u"verbleibende Zeit bis zum Herunterfahren informiert.",
       u"If the UPS changes into buffer mode, a waiting time can be set before the computer shuts "
       u"down automatically.As soon as the UPS changes into buffer mode a Windows system window "
       u"will inform you that the computer will be shutting down and show the amount of time left "},
      {IDC_HELP_STOP,
       u"Wenn diese Option ausgew\u00e4hlt ist, wird das Herunterfahren abgebrochen, falls die USV "
       u"aus dem Pufferbetrieb wieder in den Normalbetrieb wechselt.",
       u"If this box is checked the computer will interrupt the shutdown sequence if the UPS "
       u"changes back to normal mode "},
  };
  for (const auto& h : help) {
    SCOPED_TRACE(h.id);
    // ASSERT ends the test here, so Utf8 is never handed a null pointer for a button without help.
    ASSERT_NE(HelpText(h.id, 0), nullptr);
    EXPECT_EQ(Utf8(HelpText(h.id, 0)), Utf8(h.german));
    EXPECT_EQ(Utf8(HelpText(h.id, 1)), Utf8(h.english));
    // Only 1 means English; every other value is German.
    for (std::int32_t language : {-1, 2, 100}) EXPECT_EQ(Utf8(HelpText(h.id, language)), Utf8(h.german));
  }
}

// Only the three help buttons have a tip: zero, nearby ids, the port list and a negated id all
// give null.
TEST(HelpTexts, OtherControlsHaveNone) {
  for (int id : {0, 1006, 1010, IDC_PORT_LIST, -1007}) EXPECT_EQ(HelpText(id, 0), nullptr) << id;
}

}  // namespace
}  // namespace veltora::test
