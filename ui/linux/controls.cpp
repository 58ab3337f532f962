#include "ui/linux/controls.h"

#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QWheelEvent>
#include <algorithm>

namespace veltora::qt {

SpinnerList::SpinnerList(QWidget* parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setUniformItemSizes(true);
  setSpacing(0);
  verticalScrollBar()->installEventFilter(this);
}

int SpinnerList::TopIndex() const {
  if (count() == 0) return 0;
  return std::clamp(verticalScrollBar()->value(), 0, count() - 1);
}

void SpinnerList::SetTopIndex(int index) {
  if (index < 0 || index >= count()) return;
  FixScrollRange();
  verticalScrollBar()->setValue(index);
}

// The view sizes its scroll range by what fits into the viewport; a one-row
// spinner must reach every item whatever the viewport (or while the window is
// hidden and not laid out yet), and a re-layout must not move the choice.
void SpinnerList::FixScrollRange() {
  QScrollBar* bar = verticalScrollBar();
  bar->setRange(0, std::max(0, count() - 1));
  bar->setSingleStep(1);
  bar->setPageStep(1);
}

void SpinnerList::updateGeometries() {
  const int top = verticalScrollBar()->value();
  QListWidget::updateGeometries();
  FixScrollRange();
  verticalScrollBar()->setValue(top);
}

void SpinnerList::Wheel(QWheelEvent* event) {
  m_wheelRemainder += event->angleDelta().y();
  const int steps = m_wheelRemainder / 120;
  m_wheelRemainder %= 120;
  if (steps != 0) {
    FixScrollRange();
    verticalScrollBar()->setValue(verticalScrollBar()->value() - steps);
  }
  event->accept();
}

void SpinnerList::wheelEvent(QWheelEvent* event) { Wheel(event); }

bool SpinnerList::eventFilter(QObject* watched, QEvent* event) {
  if (watched == verticalScrollBar() && event->type() == QEvent::Wheel) {
    Wheel(static_cast<QWheelEvent*>(event));
    return true;
  }
  return QListWidget::eventFilter(watched, event);
}

// Focus alone must not move the choice: the keyboard starts from the item on
// show instead of scrolling back to the first one.
void SpinnerList::focusInEvent(QFocusEvent* event) {
  const int top = verticalScrollBar()->value();
  if (!currentIndex().isValid() && count() > 0) {
    selectionModel()->setCurrentIndex(model()->index(TopIndex(), 0), QItemSelectionModel::NoUpdate);
  }
  QListWidget::focusInEvent(event);
  verticalScrollBar()->setValue(top);
}

HelpButton::HelpButton(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::StrongFocus);
}

void HelpButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!m_flat) {
    QStyleOptionButton option;
    option.initFrom(this);
    option.state |= isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
    style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &option, &painter, this);
  }
  QPoint origin;
  if (!m_image.isNull()) {
    const QSize size = m_image.deviceIndependentSize().toSize();
    origin = QPoint((width() - size.width()) / 2, (height() - size.height()) / 2);
    if (isDown()) origin += m_pressedOffset;
    painter.drawPixmap(origin, m_image);
  }
  if (hasFocus() && !m_focusMark.isEmpty()) {
    painter.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    const QPoint centre = rect().center() + (isDown() ? m_pressedOffset : QPoint());
    painter.drawEllipse(centre, m_focusMark.width() / 2, m_focusMark.height() / 2);
  }
}

FlagLabel::FlagLabel(QWidget* parent) : QLabel(parent) {
  setFocusPolicy(Qt::NoFocus);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void FlagLabel::mousePressEvent(QMouseEvent* event) {
  m_pressed = event->button() == Qt::LeftButton;
  event->accept();
}

void FlagLabel::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second click of a double click is not a click of its own.
  m_pressed = false;
  event->accept();
}

void FlagLabel::mouseReleaseEvent(QMouseEvent* event) {
  const bool click = m_pressed && event->button() == Qt::LeftButton &&
                     rect().contains(event->position().toPoint());
  m_pressed = false;
  event->accept();
  if (click) emit clicked();
}

LeftTextCheckBox::LeftTextCheckBox(QWidget* parent) : QCheckBox(parent) {}

// The box at the right edge lines up with the controls above it; the text
// starts at the left edge like the labels.
void LeftTextCheckBox::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  const QRect indicator = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
  QStyleOptionButton box = option;
  box.rect = QRect(width() - indicator.width(), (height() - indicator.height()) / 2,
                   indicator.width(), indicator.height());
  painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, box);

  const int spacing = style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, this);
  QStyleOptionButton label = option;
  label.rect = QRect(0, 0, std::max(0, box.rect.left() - spacing), height());
  painter.drawControl(QStyle::CE_CheckBoxLabel, label);
  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    const int textWidth = std::min(label.rect.width(), fontMetrics().horizontalAdvance(text()) + 2);
    focus.rect = QRect(0, 0, textWidth, height());
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
  }
}

}  // namespace veltora::qt
