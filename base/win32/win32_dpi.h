// The system's scale (96 dots per inch is 100 %), for what the program draws
// in pixels of its own: tip margins and widths, help images, tray icons.
// The program is declared aware of the system scale in its manifest, so
// Windows does not stretch it, and dialog templates scale with their font.
#pragma once

#include "base/win32/win32_api.h"

namespace veltora::win32 {

inline int SystemDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

// Pixels at 100 % to pixels at the system's scale, rounded.
inline int ScaleToDpi(int pixels, int dpi = SystemDpi()) { return MulDiv(pixels, dpi, 96); }

}  // namespace veltora::win32
