/*
 * Converts dialog units to pixels from a font's measured base units, rounding each value with
 * MulDiv.
 */
#include "ui/linux/dialog_units.h"

#include <QFontMetrics>
#include <QString>

namespace veltora::qt {

// Multiplies in 64 bits; c == 0 gives -1. Example: 5 * 7 / 4 = 8.75 gives 9, and -5 * 7 / 4 gives
// -9.
int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  const long long product = static_cast<long long>(a) * b;
  const long long half = (c > 0 ? c : -c) / 2;
  const bool negative = (product < 0) != (c < 0);
  const long long magnitude = ((product < 0 ? -product : product) + half) / (c > 0 ? c : -c);
  return static_cast<int>(negative ? -magnitude : magnitude);
}

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  const int alphabet = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // Example: 52 letters 338 px wide give 338 / 26 = 13, then (13 + 1) / 2 = 7.
  m_baseX = (alphabet / 26 + 1) / 2;
  m_baseY = metrics.height();
  if (m_baseX < 1) m_baseX = 1;
  if (m_baseY < 1) m_baseY = 1;
}

int DialogUnits::X(int du) const { return MulDiv(du, m_baseX, 4); }
int DialogUnits::Y(int du) const { return MulDiv(du, m_baseY, 8); }

}  // namespace veltora::qt
