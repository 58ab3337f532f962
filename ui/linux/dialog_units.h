// Dialog units to pixels, the way the Windows dialog manager converts a
// template: horizontal base unit = average width of "A".."Z","a".."z"
// (rounded), vertical base unit = the font's height; x, width = du * bx / 4,
// y, height = du * by / 8, each rounded on its own.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

namespace veltora::qt {

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);
  DialogUnits(int baseX, int baseY) : m_baseX(baseX), m_baseY(baseY) {}

  int BaseX() const { return m_baseX; }
  int BaseY() const { return m_baseY; }
  int X(int du) const;
  int Y(int du) const;
  QRect Rect(int x, int y, int cx, int cy) const { return QRect(X(x), Y(y), X(cx), Y(cy)); }
  QSize Size(int cx, int cy) const { return QSize(X(cx), Y(cy)); }

 private:
  int m_baseX;
  int m_baseY;
};

// MulDiv: a * b / c rounded half away from zero.
int MulDiv(int a, int b, int c);

}  // namespace veltora::qt
