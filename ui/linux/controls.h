// The settings window's own kinds of control: the one-row port spinner, the
// help image button, the clickable flag and the check box with its text on
// the left.
#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPoint>
#include <QSize>
#include <QTimeEdit>

namespace veltora::qt {

// A list box one row high used as a spinner: its scroll bar and the mouse
// wheel move one item per step, and the item at the top is the choice.
// Scrolling does not select; the arrow keys move the selection and scroll it
// into view.
class SpinnerList : public QListWidget {
  Q_OBJECT
 public:
  explicit SpinnerList(QWidget* parent);
  int TopIndex() const;
  // Out-of-range indexes leave the list where it is.
  void SetTopIndex(int index);

 protected:
  void updateGeometries() override;
  void wheelEvent(QWheelEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FixScrollRange();
  void Wheel(QWheelEvent* event);
  int m_wheelRemainder = 0;
};

// A borderless push button that shows an image instead of a label.
class HelpButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit HelpButton(QWidget* parent);
  void SetImage(const QPixmap& image) { m_image = image; update(); }
  void SetPressedOffset(QPoint offset) { m_pressedOffset = offset; update(); }
  void SetFlat(bool flat) { m_flat = flat; update(); }
  void SetFocusMarkSize(QSize size) { m_focusMark = size; update(); }
  const QPixmap& Image() const { return m_image; }
  QPoint PressedOffset() const { return m_pressedOffset; }
  bool IsFlat() const { return m_flat; }
  QSize FocusMarkSize() const { return m_focusMark; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap m_image;
  QPoint m_pressedOffset{2, 2};
  bool m_flat = false;
  QSize m_focusMark{7, 6};
};

// A static icon that reports a click (left button pressed and released over
// it). A double click counts once.
class FlagLabel : public QLabel {
  Q_OBJECT
 public:
  explicit FlagLabel(QWidget* parent);

 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  bool m_pressed = false;
};

// The minutes-and-seconds picker. Tab leaves it for the next control; the
// arrow keys and the spin arrows work within its fields.
class TimePicker : public QTimeEdit {
  Q_OBJECT
 public:
  explicit TimePicker(QWidget* parent) : QTimeEdit(parent) {}

 protected:
  bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }
};

// A check box whose text starts at the left edge and whose box stands at the
// right edge.
class LeftTextCheckBox : public QCheckBox {
  Q_OBJECT
 public:
  explicit LeftTextCheckBox(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

}  // namespace veltora::qt
