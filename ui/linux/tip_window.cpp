/*
 * Implements the help buttons' long tips on Qt. QtTipControl gets the settings window's relayed
 * mouse and key messages and matches each pointer position against the rectangles of its
 * registered tools. Moving onto a tool starts the single-shot delay timer. When it fires, the tip
 * text is fetched, either from the NeedText callback or from the attached dialog, and the
 * TipWindow is shown below the pointer for the display time. Key presses, button presses, and
 * leaving or hiding the owner or the current tool stop both timers and hide the tip.
 */
#include "ui/linux/tip_window.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QToolTip>
#include <algorithm>
#include <climits>

#include "ui/linux/settings_window.h"

namespace veltora::qt {
namespace {

constexpr int kMargin = 4;
// How far below the pointer a tip starts: clear of an ordinary arrow cursor.
constexpr int kBelowPointer = 20;
constexpr std::uint32_t kForever = 0xFFFFFFFFu;

// Key messages are taken as one contiguous range of numbers, from key-down through the Unicode
// character message.
bool IsKeyMessage(std::uint32_t message) { return message >= kWmKeyDown && message <= kWmUniChar; }

// Counts presses and double-clicks of the three buttons. Releases and the wheel are not counted,
// so they neither hide a tip nor start one.
bool IsButtonPress(std::uint32_t message) {
  switch (message) {
    case kWmLButtonDown:
    case kWmLButtonDblClk:
    case kWmRButtonDown:
    case kWmRButtonDblClk:
    case kWmMButtonDown:
    case kWmMButtonDblClk:
      return true;
    default:
      return false;
  }
}

}  // namespace

TipWindow::TipWindow() : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  // The tip is shown without activation, so keyboard focus stays in the settings window while a
  // tip is up.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  setPalette(QToolTip::palette());
  setFont(QToolTip::font());
  setBackgroundRole(QPalette::ToolTipBase);
  setForegroundRole(QPalette::ToolTipText);
  setAutoFillBackground(true);
}

void TipWindow::SetText(const QString& text, int maxWidth) {
  m_text = text;
  const QFontMetrics metrics(font());
  // With no limit the layout width is made very large and wrapping is left off, so each line of
  // the text comes out at its natural length.
  const int width = maxWidth > 0 ? maxWidth : 0x3FFFFFFF;
  const int flags = Qt::AlignLeft | Qt::AlignTop | (maxWidth > 0 ? Qt::TextWordWrap : 0);
  const QRect bounds = metrics.boundingRect(QRect(0, 0, width, 0x3FFFFFFF), flags, text);
  m_textRect = QRect(kMargin, kMargin, bounds.width(), bounds.height());
  // The window is the text plus kMargin on every side; text measuring 100 by 14 pixels gives a 108
  // by 22 window.
  resize(bounds.width() + 2 * kMargin, bounds.height() + 2 * kMargin);
  update();
}

void TipWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::ToolTipText));
  // The frame rectangle is shrunk by one pixel on the right and bottom so the outline falls inside
  // the widget.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  painter.drawText(m_textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_text);
}

void TipWindow::mousePressEvent(QMouseEvent* event) {
  // Accepting the press stops it from propagating past the tip.
  event->accept();
  // A left press on the tip leaves it; any other button takes it away.
  if (event->button() != Qt::LeftButton) emit otherButtonPressed();
}

QtTipControl::QtTipControl(SettingsWindow* owner, NeedText needText)
    : m_owner(owner), m_needText(std::move(needText)) {
  m_delayTimer.setSingleShot(true);
  m_displayTimer.setSingleShot(true);
  connect(&m_delayTimer, &QTimer::timeout, this, &QtTipControl::DelayExpired);
  connect(&m_displayTimer, &QTimer::timeout, this, &QtTipControl::CheckDisplayTime);
}

// m_tip is a QPointer, so if the tip was already destroyed this deletes null.
QtTipControl::~QtTipControl() { delete m_tip; }

bool QtTipControl::Create() {
  if (m_owner == nullptr) return false;
  // Repeated calls reuse the existing tip and install the owner filter only once.
  if (m_tip == nullptr) {
    m_tip = new TipWindow();
    connect(m_tip, &TipWindow::otherButtonPressed, this, &QtTipControl::Reset);
    m_owner->installEventFilter(this);
  }
  return true;
}

bool QtTipControl::AddTool(int controlId) {
  if (m_owner == nullptr) return false;
  QWidget* widget = m_owner->Control(controlId);
  if (widget == nullptr) return false;
  // The rectangle is the widget's geometry at the time of adding; later moves or resizes of the
  // widget are not tracked.
  m_tools.push_back(Tool{controlId, widget, widget->geometry()});
  widget->installEventFilter(this);
  return true;
}

void QtTipControl::SetActive(bool active) {
  m_active = active;
  if (!active) Reset();
}

void QtTipControl::RelayEvent(const WindowMessage& message) {
  // Keys and button presses cancel any pending or shown tip. Of the rest, only pointer moves
  // matter.
  if (IsKeyMessage(message.message) || IsButtonPress(message.message)) {
    Reset();
    return;
  }
  if (message.message != kWmMouseMove) return;
  m_lastPoint = UnpackPoint(message.lParam);
  const int tool = ToolAt(m_lastPoint);
  if (tool < 0) {
    Reset();
  } else if (tool != m_current) {
    StartTool(tool);
  }
}

bool QtTipControl::IsTipShown() const { return m_tip != nullptr && m_tip->isVisible(); }

QString QtTipControl::ShownText() const { return IsTipShown() ? m_tip->Text() : QString(); }

int QtTipControl::ToolAt(QPoint ownerPoint) const {
  for (const Tool& tool : m_tools) {
    // The first matching tool in the order added wins. Hidden or destroyed widgets never match.
    if (tool.widget != nullptr && tool.widget->isVisible() && tool.rect.contains(ownerPoint)) {
      return tool.id;
    }
  }
  return -1;
}

void QtTipControl::StartTool(int toolId) {
  if (m_tip != nullptr) m_tip->hide();
  m_displayTimer.stop();
  // The current tool is recorded even when inactive or with an endless delay, so further moves
  // inside it do not restart anything.
  m_current = toolId;
  m_delayTimer.stop();
  // All bits set is a delay that never runs out while the program runs.
  if (!m_active || m_initialDelay == kForever || m_initialDelay > static_cast<std::uint32_t>(INT_MAX)) {
    return;
  }
  m_delayTimer.start(static_cast<int>(m_initialDelay));
}

void QtTipControl::Reset() {
  m_delayTimer.stop();
  m_displayTimer.stop();
  m_current = -1;
  if (m_tip != nullptr) m_tip->hide();
}

void QtTipControl::DelayExpired() {
  // The pointer is checked again at its last relayed position, because the delay may run out after
  // the pointer has left without a relayed move.
  if (m_current < 0 || m_tip == nullptr || ToolAt(m_lastPoint) != m_current) return;
  const char16_t* text = nullptr;
  bool supplied = false;
  // A NeedText callback given at construction takes precedence over the attached dialog.
  if (m_needText) {
    supplied = m_needText(m_current, text);
  } else if (m_owner != nullptr && m_owner->AttachedDialog() != nullptr) {
    supplied = m_owner->AttachedDialog()->OnNeedTipText(m_current, text);
  }
  // A missing or empty text shows nothing and keeps the current tool, so no tip appears until the
  // pointer enters a tool again.
  if (!supplied || text == nullptr || *text == u'\0') return;
  ShowTip(QString::fromUtf16(text));
}

void QtTipControl::ShowTip(const QString& text) {
  m_tip->SetText(text, m_maxWidth);
  const QPoint pointer = m_owner->mapToGlobal(m_lastPoint);
  QPoint at(pointer.x(), pointer.y() + kBelowPointer);
  QScreen* screen = QGuiApplication::screenAt(pointer);
  if (screen == nullptr) screen = m_owner->screen();
  if (screen != nullptr) {
    const QRect area = screen->availableGeometry();
    const QSize size = m_tip->size();
    // The upper bound is kept at least at the left edge so std::clamp stays valid when the tip is
    // wider than the screen. Example: a 1920-pixel-wide area, a 300-pixel tip and the pointer at x
    // 1800 give x 1620.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
    // No room below: above the pointer, never under it.
    if (at.y() + size.height() > area.bottom() + 1) at.setY(pointer.y() - 2 - size.height());
    at.setY(std::max(at.y(), area.top()));
  }
  m_tip->move(at);
  m_tip->show();
  m_tip->raise();
  // A display time above INT_MAX starts no timer, and the tip stays until something resets it.
  if (m_displayTime <= static_cast<std::uint32_t>(INT_MAX)) {
    m_displayTimer.start(static_cast<int>(m_displayTime));
  }
}

void QtTipControl::CheckDisplayTime() {
  // Only the tip is hidden. The current tool is kept, so the tip does not come back while the
  // pointer stays on that tool.
  if (m_tip != nullptr) m_tip->hide();
}

bool QtTipControl::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // Leaving or hiding the owner clears everything. A tool widget's leave or hide clears only when
  // that widget is the current tool.
  if (watched == m_owner && (type == QEvent::Hide || type == QEvent::Leave)) {
    Reset();
  } else if (type == QEvent::Leave || type == QEvent::Hide) {
    for (const Tool& tool : m_tools) {
      if (tool.widget == watched && tool.id == m_current) Reset();
    }
  }
  // The event is never consumed, so the watched widgets still receive it.
  return QObject::eventFilter(watched, event);
}

}  // namespace veltora::qt
