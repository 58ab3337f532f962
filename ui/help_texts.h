// The long help tips of the three help buttons, in German and English.
#pragma once

#include "base/system_codes.h"

namespace veltora {

// The help text for control 1007, 1008 or 1009 in the given language (1:
// English, every other value German); null for any other control.
const char16_t* HelpText(int controlId, std::int32_t language);

}  // namespace veltora
