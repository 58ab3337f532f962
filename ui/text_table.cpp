/*
 * Holds every text id in German and English. The constructor copies the constant pairs into the
 * table, and GetText picks the entry for the id and the current language.
 */
#include "ui/text_table.h"

namespace veltora {

namespace {

// German and English side by side, in text id order.
constexpr const char16_t* kTexts[2 * kTextIdCount] = {
    u"Warte auf Verbindung", u"Waiting for connection",                         // TXT_WAITING
    u"Port konnte nicht ge\u00f6ffnet werden", u"Can't open Port",              // TXT_PORT_OPEN_FAILED
    u"USV hat auf Akku-Betrieb umgeschaltet", u"UPS switched into buffer mode",  // TXT_SHUTDOWN_MESSAGE
    u"Datenempfang", u"Receiving Data",                                          // TXT_RECEIVING
    u"Pufferbetrieb", u"Buffermode",                                             // TXT_BUFFER_MODE
    u"Keine Verbindung zur USV", u"No connection to UPS",                        // TXT_NO_CONNECTION
    u"Com Port", u"Com Port",                                                    // TXT_LABEL_PORT
    u"Shutdown Zeit [mm:ss]", u"Shutdown Time [mm:ss]",                          // TXT_LABEL_TIME
    u"Herunterfahren unterbrechbar", u"Shutdown interupteable",                  // TXT_LABEL_STOP
    u"\u00dcbernehmen", u"Accept",                                               // TXT_BUTTON_ACCEPT
    u"Abbrechen", u"Cancel",                                                     // TXT_BUTTON_CANCEL
    u"Veltora", u"Veltora",                                                      // TXT_TITLE
    u"Info", u"About",                                                           // TXT_MENU_ABOUT
    u"Einstellungen", u"Settings",                                               // TXT_MENU_SETTINGS
    u"Beenden", u"Close",                                                        // TXT_MENU_EXIT
    u"Veltora, Version 1.0.2", u"Veltora, Version 1.0.2",                        // TXT_ABOUT_VERSION
    u"Veltora Info", u"Veltora Info",                                            // TXT_ABOUT_TITLE
    u"Die Einstellungen konnten nicht gespeichert werden. Sie gelten, bis Veltora beendet wird.",
    u"The settings could not be saved. They apply until Veltora is closed.",     // TXT_SETTINGS_NOT_SAVED
};

}  // namespace

// The table starts in German; a caller switches language by writing m_nLanguage.
TextTable::TextTable() : m_nLanguage(LANG_GERMAN) {
  for (std::size_t i = 0; i < m_aTexts.size(); ++i) m_aTexts[i] = kTexts[i];
}

Text TextTable::GetText(int id) const {
  if (id < 0 || id >= kTextIdCount) return Text();
  // m_nLanguage is a public plain integer, so any value other than the two languages is refused
  // before it is used in the index.
  if (m_nLanguage != LANG_GERMAN && m_nLanguage != LANG_ENGLISH) return Text();
  // Example: TXT_LABEL_TIME (7) in English reads entry 2 * 7 + 1 = 15, "Shutdown Time [mm:ss]".
  return m_aTexts[static_cast<std::size_t>(2 * id + m_nLanguage)];
}

}  // namespace veltora
