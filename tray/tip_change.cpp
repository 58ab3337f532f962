/*
 * Maps a tooltip text back to its text id by a linear search of a static text table in both
 * languages. It then classifies a tooltip change by the new id, and uses the old id only to tell
 * the link-back, on-mains and lost cases apart.
 */
#include "tray/tip_change.h"

#include <cstddef>

#include "ui/text_table.h"

namespace veltora {

int TipTextId(const Text& tip) {
  static const TextTable table;
  for (int id = 0; id < kTextIdCount; ++id) {
    for (int language : {LANG_GERMAN, LANG_ENGLISH}) {
      // The table holds two entries per id, at 2 * id + language. The outer loop runs over ids, so
      // a text shared by two ids yields the lower id.
      if (table.m_aTexts[static_cast<std::size_t>(2 * id + language)] == tip) return id;
    }
  }
  return -1;
}

TipChange ClassifyTipChange(const Text& before, const Text& after) {
  const int was = TipTextId(before);
  switch (TipTextId(after)) {
    case TXT_WAITING:
      return TipChange::kWaiting;
    case TXT_PORT_OPEN_FAILED:
      return TipChange::kPortFailed;
    case TXT_RECEIVING:
      // Example: from no connection to receiving gives kLinkBack; from an unknown tooltip (-1) to
      // receiving gives kLinkEstablished.
      if (was == TXT_NO_CONNECTION) return TipChange::kLinkBack;
      if (was == TXT_BUFFER_MODE) return TipChange::kOnMains;
      return TipChange::kLinkEstablished;
    case TXT_BUFFER_MODE:
      return was == TXT_NO_CONNECTION ? TipChange::kLinkBackBufferMode : TipChange::kBufferMode;
    case TXT_NO_CONNECTION:
      return (was == TXT_RECEIVING || was == TXT_BUFFER_MODE) ? TipChange::kLinkLost
                                                              : TipChange::kNoTelegram;
    default:
      return TipChange::kOther;
  }
}

}  // namespace veltora
