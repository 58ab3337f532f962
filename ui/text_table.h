// The bilingual text table: every text id in German and English.
#pragma once

#include <array>
#include <cstdint>

#include "base/system_codes.h"

namespace veltora {

enum Language : std::int32_t { LANG_GERMAN = 0, LANG_ENGLISH = 1 };

enum TextId : std::int32_t {
  TXT_WAITING = 0,
  TXT_PORT_OPEN_FAILED = 1,
  TXT_SHUTDOWN_MESSAGE = 2,
  TXT_RECEIVING = 3,
  TXT_BUFFER_MODE = 4,
  TXT_NO_CONNECTION = 5,
  TXT_LABEL_PORT = 6,
  TXT_LABEL_TIME = 7,
  TXT_LABEL_STOP = 8,
  TXT_BUTTON_ACCEPT = 9,
  TXT_BUTTON_CANCEL = 10,
  TXT_TITLE = 11,
  TXT_MENU_ABOUT = 12,
  TXT_MENU_SETTINGS = 13,
  TXT_MENU_EXIT = 14,
  TXT_ABOUT_VERSION = 15,
  TXT_ABOUT_TITLE = 16,
  TXT_SETTINGS_NOT_SAVED = 17,  // error box of an Accept whose save failed
};

inline constexpr int kTextIdCount = 18;

class TextTable {
 public:
  TextTable();
  // A copy of the text in the current language. An id or language outside the
  // table gives an empty text rather than reading past it.
  Text GetText(int id) const;

  std::int32_t m_nLanguage;  // Language
  // Entry 2 * id + language.
  std::array<Text, 2 * kTextIdCount> m_aTexts;
};

}  // namespace veltora
