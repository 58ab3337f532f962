// What a change of the tray icon's tooltip means for a log of the UPS's
// state: link established, lost, back, buffer mode, ... One classification
// for every program that turns the tooltip into log lines or events.
#pragma once

#include "base/system_codes.h"

namespace veltora {

enum class TipChange {
  kWaiting,              // waiting for telegrams
  kPortFailed,           // no port open: the UPS is not watched
  kLinkEstablished,      // telegrams arrive
  kLinkBack,             // telegrams arrive again after a lost link
  kOnMains,              // receiving again after buffer mode
  kBufferMode,           // buffer mode: a power-off is pending
  kLinkBackBufferMode,   // link back, in buffer mode
  kLinkLost,             // no telegram for 5 s after there were some
  kNoTelegram,           // no telegram within 5 s of the start
  kOther,                // a tooltip of no known state
};

TipChange ClassifyTipChange(const Text& before, const Text& after);

// The text id (ui/text_table.h) of a tooltip in either language, or -1.
int TipTextId(const Text& tip);

}  // namespace veltora
