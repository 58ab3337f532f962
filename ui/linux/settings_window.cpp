/*
 * A QDialog stands in for a Windows dialog driven by the dialog object m_dlg. Build places the
 * controls at template positions in dialog units and files each one under its control ID minus
 * 1000; the IDialogControls methods reach controls through Control. Clicks and selection changes
 * travel as Command(id, notify code) to m_dlg->OnCommand. Raw input on the window handle is turned
 * into Windows-style messages for PreTranslateMessage before any control sees it. Closing only
 * hands over to OnClose, while EndDialog hides the window and ends the application's event loop.
 */
#include "ui/linux/settings_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <atomic>

#include "res/resource_ids.h"
#include "ui/about_dlg.h"
#include "ui/linux/about_window.h"
#include "ui/linux/images.h"
#include "ui/linux/message_box.h"

namespace veltora::qt {
namespace {

QString ToQt(const Text& text) { return QString::fromStdU16String(text); }

// Each call returns a new value, 4 above the last: first 0x00010004, then 0x00010008.
std::uint32_t NextHandle() {
  static std::atomic<std::uint32_t> next{0x00010000u};
  return next.fetch_add(4) + 4;
}

// Windows virtual-key codes of the keys the dialog and the tips tell apart.
std::uintptr_t VirtualKey(const QKeyEvent* event) {
  const int key = event->key();
  // Qt's key codes for A to Z and 0 to 9 are their ASCII codes, which the virtual-key codes use
  // too.
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) {
    return static_cast<std::uintptr_t>(key);
  }
  // F1 gives 0x70, F5 gives 0x74 and F24 gives 0x87.
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return 0x70 + (key - Qt::Key_F1);
  switch (key) {
    case Qt::Key_Escape: return kVkEscape;
    case Qt::Key_Return:
    case Qt::Key_Enter: return kVkReturn;
    case Qt::Key_Backspace: return 0x08;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 0x09;
    case Qt::Key_Shift: return 0x10;
    case Qt::Key_Control: return 0x11;
    case Qt::Key_Alt: return 0x12;
    case Qt::Key_Space: return 0x20;
    case Qt::Key_PageUp: return 0x21;
    case Qt::Key_PageDown: return 0x22;
    case Qt::Key_End: return 0x23;
    case Qt::Key_Home: return 0x24;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Down: return 0x28;
    case Qt::Key_Insert: return 0x2D;
    case Qt::Key_Delete: return 0x2E;
    // Keys not listed map to 0.
    default: return 0;
  }
}

std::uintptr_t ButtonState(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
  std::uintptr_t state = 0;
  // Example: left button held with Shift gives 0x0001 | 0x0004 = 0x0005.
  if (buttons & Qt::LeftButton) state |= 0x0001;
  if (buttons & Qt::RightButton) state |= 0x0002;
  if (modifiers & Qt::ShiftModifier) state |= 0x0004;
  if (modifiers & Qt::ControlModifier) state |= 0x0008;
  if (buttons & Qt::MiddleButton) state |= 0x0010;
  return state;
}

// The message a press, release or double click of a button makes; 0 for
// buttons Windows has no message for here.
std::uint32_t ButtonMessage(QEvent::Type type, Qt::MouseButton button) {
  // The press adds 0, the release 1 and anything else (the double click) 2 to the button's down
  // message, so the up and double-click messages must follow it in that order.
  const int step = type == QEvent::MouseButtonPress ? 0 : type == QEvent::MouseButtonRelease ? 1 : 2;
  switch (button) {
    case Qt::LeftButton: return kWmLButtonDown + step;
    case Qt::RightButton: return kWmRButtonDown + step;
    case Qt::MiddleButton: return kWmMButtonDown + step;
    default: return 0;
  }
}

bool IsEscapeOrEnter(int key) {
  return key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter;
}

// The picker takes the Windows date-time format; Qt names the AM/PM marker
// differently and otherwise reads the same letters.
QString QtTimeFormat(const QString& windowsFormat) {
  // Outside quotes a single t becomes "A" and tt becomes "AP"; quote marks and quoted text are
  // copied unchanged. Example: "mm:ss tt" gives "mm:ss AP", and "ttt" gives "APA".
  QString out;
  bool quoted = false;
  for (int i = 0; i < windowsFormat.size(); ++i) {
    const QChar c = windowsFormat[i];
    if (c == u'\'') quoted = !quoted;
    if (!quoted && c == u't') {
      const bool pair = i + 1 < windowsFormat.size() && windowsFormat[i + 1] == u't';
      out += pair ? QStringLiteral("AP") : QStringLiteral("A");
      if (pair) ++i;
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

std::intptr_t PackPoint(QPoint point) {
  // Each coordinate is cut to 16 bits, x in the low half and y in the high half. Example: (-1, 2)
  // gives 0x0002FFFF; values outside -32768..32767 wrap.
  const auto x = static_cast<std::uint16_t>(static_cast<std::int16_t>(point.x()));
  const auto y = static_cast<std::uint16_t>(static_cast<std::int16_t>(point.y()));
  return static_cast<std::intptr_t>((static_cast<std::uint32_t>(y) << 16) | x);
}

QPoint UnpackPoint(std::intptr_t lParam) {
  const auto bits = static_cast<std::uint32_t>(lParam);
  // Each half is sign-extended on its own, so 0x0002FFFF gives back (-1, 2).
  return QPoint(static_cast<std::int16_t>(bits & 0xFFFFu), static_cast<std::int16_t>(bits >> 16));
}

// m_units starts from the default font and is measured again in Build from the dialog's font.
SettingsWindow::SettingsWindow() : QDialog(nullptr), m_units(QFont()), m_handle(NextHandle()) {
  // The picker starts with the time of day it was created at, as a Windows
  // picker does; only its minutes and seconds are ever shown.
  const QDateTime now = QDateTime::currentDateTime();
  // Qt numbers days 1 (Monday) to 7 (Sunday); % 7 turns Sunday into 0 and leaves Monday at 1.
  m_pickerTime = SystemTime{static_cast<std::uint16_t>(now.date().year()),
                            static_cast<std::uint16_t>(now.date().month()),
                            static_cast<std::uint16_t>(now.date().dayOfWeek() % 7),
                            static_cast<std::uint16_t>(now.date().day()),
                            static_cast<std::uint16_t>(now.time().hour()),
                            static_cast<std::uint16_t>(now.time().minute()),
                            static_cast<std::uint16_t>(now.time().second()),
                            0};
  Build();
}

SettingsWindow::~SettingsWindow() {
  // Detaches the filter that showEvent put on the window handle.
  if (m_filteredWindow != nullptr) m_filteredWindow->removeEventFilter(this);
}

void SettingsWindow::Build() {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("Veltora"));
  setModal(false);
  m_units = DialogUnits(font());
  // Example: with base units 7 and 16, 183 x 134 du gives 183 * 7 / 4 = 320 by 134 * 16 / 8 = 268
  // pixels.
  setFixedSize(m_units.Size(183, 134));

  auto place = [this](QWidget* w, int id, int x, int y, int cx, int cy) {
    w->setGeometry(m_units.Rect(x, y, cx, cy));
    w->setObjectName(QString::number(id));
    // The slot is the ID minus 1000; Control reads only IDs 1000 to 1015, so every placed ID must
    // lie in that range.
    m_controlsById[id - 1000] = w;
  };
  auto label = [&](int id, const QString& text, Qt::Alignment align, int x, int y, int cx, int cy) {
    auto* l = new QLabel(text, this);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(align);
    // Plain static texts let the mouse through to the window, as on Windows.
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    place(l, id, x, y, cx, cy);
    // FitLabel never makes a label narrower than this width from the template.
    l->setProperty("templateWidth", l->width());
    return l;
  };
  auto pushButton = [&](int id, const QString& text, int x, int y, int cx, int cy) {
    auto* b = new QPushButton(text, this);
    // No button is default or auto-default, so Enter never clicks one through Qt's default-button
    // handling.
    b->setAutoDefault(false);
    b->setDefault(false);
    place(b, id, x, y, cx, cy);
    connect(b, &QPushButton::clicked, this, [this, id] { Command(id, kBnClicked); });
    return b;
  };

  // Template order, which is also the tab order.
  QWidget* cancel = pushButton(IDC_BUTTON_CANCEL, QStringLiteral("Abbrechen"), 125, 113, 51, 14);

  m_list = new SpinnerList(this);
  place(m_list, IDC_PORT_LIST, 97, 9, 37, 11);
  // Only a change of the selected row is reported; scrolling the spinner alone sends nothing.
  connect(m_list, &QListWidget::currentRowChanged, this,
          [this] { Command(IDC_PORT_LIST, kLbnSelChange); });

  label(IDC_LABEL_PORT, QStringLiteral("Com Port:"), Qt::AlignLeft | Qt::AlignVCenter, 7, 8, 33, 12);
  label(IDC_LABEL_TIME, QStringLiteral("Shutdown Zeit [mm:ss]"), Qt::AlignLeft | Qt::AlignVCenter,
        7, 28, 80, 12);
  QWidget* accept = pushButton(IDC_BUTTON_ACCEPT, QStringLiteral("\u00dcbernehmen"), 68, 113, 50, 14);
  QLabel* error = label(IDC_PORT_ERROR, QStringLiteral("Com Port kann nicht ge\u00f6ffnet werden"),
                        Qt::AlignCenter, 7, 68, 169, 19);
  // Starts hidden; ShowDlgItem shows it.
  error->hide();

  m_picker = new TimePicker(this);
  m_picker->setDisplayFormat(QStringLiteral("mm:ss"));
  // Only 0:00:00 to 0:59:59, so the picker's hour stays 0 and the stored time keeps the real hour.
  m_picker->setTimeRange(QTime(0, 0, 0), QTime(0, 59, 59));
  m_picker->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  m_picker->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_picker->setTime(QTime(0, m_pickerTime.wMinute, m_pickerTime.wSecond));
  place(m_picker, IDC_SHUTDOWN_TIME, 97, 28, 37, 13);

  m_check = new LeftTextCheckBox(this);
  m_check->setText(QStringLiteral("Herunterfahren unterbrechbar"));
  place(m_check, IDC_SHUTDOWN_STOP, 7, 51, 127, 10);

  const int helpTops[] = {7, 28, 49};
  QWidget* help[3] = {};
  for (int i = 0; i < 3; ++i) {
    // The three help IDs are taken as consecutive from IDC_HELP_PORT, in rows with the port, the
    // time and the check box.
    const int id = IDC_HELP_PORT + i;
    auto* b = new HelpButton(this);
    b->setText(QStringLiteral("Button2"));  // never drawn: the button shows its image
    place(b, id, 141, helpTops[i], 17, 15);
    connect(b, &QAbstractButton::clicked, this, [this, id] { Command(id, kBnClicked); });
    help[i] = b;
  }

  const int flagIds[] = {IDC_FLAG_DE, IDC_FLAG_EN};
  const std::uint32_t flagIcons[] = {IDI_FLAG_DE, IDI_FLAG_EN};
  const int flagLefts[] = {7, 33};
  for (int i = 0; i < 2; ++i) {
    const int id = flagIds[i];
    auto* flag = new FlagLabel(this);
    place(flag, id, flagLefts[i], 109, 21, 20);
    // Example: base units 7 and 16 make the flag 37 x 40 px, so the icon is drawn at min(32, 37,
    // 40) = 32.
    const int side = std::min({32, flag->width(), flag->height()});
    flag->setPixmap(VeltoraIcon(flagIcons[i]).pixmap(side, side));
    connect(flag, &FlagLabel::clicked, this, [this, id] { Command(id, kStnClicked); });
  }

  // Labels and flags are left out of the chain and take no keyboard focus through it.
  QWidget* chain[] = {cancel, m_list, accept, m_picker, m_check, help[0], help[1], help[2]};
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) setTabOrder(chain[i], chain[i + 1]);

  // The filter on the dialog itself lets eventFilter see Escape and Enter before QDialog's own key
  // handling.
  setMouseTracking(true);
  installEventFilter(this);
}

QWidget* SettingsWindow::Control(int controlId) const {
  // IDs outside 1000..1015 give null.
  if (controlId < 1000 || controlId > 1015) return nullptr;
  return m_controlsById[controlId - 1000];
}

void SettingsWindow::Command(int controlId, std::uint32_t notifyCode) {
  // Commands are dropped while no dialog object is attached.
  if (m_dlg != nullptr) m_dlg->OnCommand(static_cast<std::uint32_t>(controlId), notifyCode);
}

// ---- parking -------------------------------------------------------------

void SettingsWindow::Park() {
  // The position is taken only from a visible window, so parking an already hidden one keeps the
  // earlier position.
  if (isVisible()) {
    m_parkedAt = pos();
    m_hasParkedPosition = true;
  }
  m_parked = true;
  hide();
}

void SettingsWindow::Unpark() {
  m_parked = false;
  // Returns to the last parked position, if any; raise and activate bring the window to the front.
  if (m_hasParkedPosition) move(m_parkedAt);
  show();
  raise();
  activateWindow();
}

// ---- IDialogControls -----------------------------------------------------

void SettingsWindow::SetIcon(bool, std::uint32_t iconId) { setWindowIcon(VeltoraIcon(iconId)); }

void SettingsWindow::HideWindow() { hide(); }

void SettingsWindow::SetWindowText(const Text& text) { setWindowTitle(ToQt(text)); }

void SettingsWindow::SetDlgItemText(int controlId, const Text& text) {
  QWidget* control = Control(controlId);
  // Labels get the text and are widened by FitLabel; buttons, the check box among them, only get
  // the text; other controls are left alone.
  if (auto* l = qobject_cast<QLabel*>(control)) {
    l->setText(ToQt(text));
    FitLabel(l);
  } else if (auto* b = qobject_cast<QAbstractButton*>(control)) {
    b->setText(ToQt(text));
  }
}

// The template sizes labels for the Windows dialog font; where a translated
// text in this font needs more room, the label grows to the right rather than
// cutting the text, up to the next control on its right or the window's edge.
void SettingsWindow::FitLabel(QLabel* label) {
  // Labels not aligned left, such as the centred error text, keep their size.
  if (!(label->alignment() & Qt::AlignLeft)) return;
  const int templateWidth = label->property("templateWidth").toInt();
  const int needed = label->fontMetrics().horizontalAdvance(label->text()) + 2;
  // The room starts at the window's right edge less a 4 du margin.
  int room = width() - label->x() - m_units.X(4);
  for (const QWidget* other : m_controlsById) {
    if (other == nullptr || other == label || other->isHidden()) continue;
    const bool sameRow = other->y() < label->y() + label->height() &&
                         label->y() < other->y() + other->height();
    // A visible control on the same row that starts at or beyond the label's template right edge
    // caps the room at 2 du before it.
    if (sameRow && other->x() >= label->x() + templateWidth) {
      room = std::min(room, other->x() - label->x() - m_units.X(2));
    }
  }
  // Example: template 50 px, needed 80, room 70 gives 70; needed 40 gives 50, as does any room
  // under 50.
  label->resize(std::max(templateWidth, std::min(needed, room)), label->height());
}

void SettingsWindow::ShowDlgItem(int controlId, bool show) {
  // Unknown IDs are ignored.
  if (QWidget* control = Control(controlId)) control->setVisible(show);
}

void SettingsWindow::EndDialog(int result) {
  // m_ended lets closeEvent accept the close that follows.
  m_ended = true;
  m_endResult = result;
  m_parked = false;
  setResult(result);
  hide();
  emit dialogEnded(result);
  emit finished(result);
  // The dialog runs for the whole program: its end is the end of the loop.
  QCoreApplication::exit(result);
}

int SettingsWindow::ListAddString(const Text& text) {
  auto* item = new QListWidgetItem(ToQt(text));
  // One item fills the list's height, so the spinner shows exactly one.
  item->setSizeHint(QSize(0, std::max(1, m_list->height() - 2 * m_list->frameWidth())));
  m_list->addItem(item);
  // The index of the new last item.
  return m_list->count() - 1;
}

void SettingsWindow::ListSetTopIndex(int index) { m_list->SetTopIndex(index); }

int SettingsWindow::ListGetTopIndex() { return m_list->TopIndex(); }

Text SettingsWindow::ListGetText(int index) {
  const QListWidgetItem* item = m_list->item(index);
  // An index with no item gives empty text.
  return item != nullptr ? item->text().toStdU16String() : Text();
}

void SettingsWindow::PickerSetTime(const SystemTime& time) {
  // A time the picker cannot show is refused; it keeps what it showed.
  if (time.wMinute > 59 || time.wSecond > 59 || time.wHour > 23 || time.wMilliseconds > 999) {
    return;
  }
  m_pickerTime = time;
  m_picker->setTime(QTime(0, time.wMinute, time.wSecond));
}

bool SettingsWindow::PickerGetTime(SystemTime& time) {
  const QTime shown = m_picker->time();
  // Date, hour and milliseconds come from the last accepted time, or from the time of creation;
  // only minutes and seconds come from the picker. Never fails.
  time = m_pickerTime;
  time.wMinute = static_cast<std::uint16_t>(shown.minute());
  time.wSecond = static_cast<std::uint16_t>(shown.second());
  return true;
}

void SettingsWindow::PickerSetFormat(const Text& format) {
  // The shown time is saved first, and the range and time are set again after the format change so
  // the picker keeps both.
  const QTime shown = m_picker->time();
  m_picker->setDisplayFormat(QtTimeFormat(ToQt(format)));
  m_picker->setTimeRange(QTime(0, 0, 0), QTime(0, 59, 59));
  m_picker->setTime(shown);
}

// Any nonzero state, 2 included, checks the box.
void SettingsWindow::SetCheck(int state) { m_check->setChecked(state != 0); }

int SettingsWindow::GetCheck() { return m_check->isChecked() ? 1 : 0; }

void SettingsWindow::SetUpHelpButton(int controlId, const HelpButtonLook& look) {
  auto* button = qobject_cast<HelpButton*>(Control(controlId));
  // IDs that are not help buttons are ignored.
  if (button == nullptr) return;
  button->SetImage(VeltoraPixmap(look.bitmapId));
  button->SetPressedOffset(QPoint(look.pressedOffset.x, look.pressedOffset.y));
  button->SetFlat(look.flatHyperlinkLook);
  button->SetFocusMarkSize(QSize(look.focusRectSize.x, look.focusRectSize.y));
  // Any other cursor ID leaves the button's cursor as it was.
  if (look.cursorId == IDC_HELP_CURSOR) button->setCursor(HelpCursor());
}

int SettingsWindow::MessageBox(const Text& text, std::uint32_t type) {
  // A parked or hidden window does not own the box; it is shown without a parent.
  return ShowMessageBox(text, type, isVisible() ? this : nullptr);
}

int SettingsWindow::RunAboutBox(CAboutDlg& about) {
  AboutWindow window;
  about.OnInitDialog(window);
  // The dialog object fills the window in OnInitDialog before the modal loop; acceptance gives
  // kIdOk, anything else kIdCancel.
  return window.exec() == QDialog::Accepted ? kIdOk : kIdCancel;
}

// ---- events --------------------------------------------------------------

void SettingsWindow::closeEvent(QCloseEvent* event) {
  // After EndDialog the close goes through.
  if (m_ended) {
    event->accept();
    return;
  }
  // The close box and Alt+F4 only park the window; the dialog goes on.
  event->ignore();
  // The dialog object decides what a close means.
  if (m_dlg != nullptr) m_dlg->OnClose();
}

void SettingsWindow::showEvent(QShowEvent* event) {
  // The base class runs first, so the window handle exists when the filter is attached.
  QDialog::showEvent(event);
  // Input is seen once, as the window system delivers it, before any
  // control: the window's counterpart of a message loop's pre-translation.
  QWindow* window = windowHandle();
  if (window != nullptr && window != m_filteredWindow) {
    // A new window handle gets the filter and the old one loses it, so only one handle is ever
    // watched.
    if (m_filteredWindow != nullptr) m_filteredWindow->removeEventFilter(this);
    window->installEventFilter(this);
    m_filteredWindow = window;
  }
}

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event) {
  if (m_filteredWindow != nullptr && watched == m_filteredWindow) {
    // FilterWindowInput returns false on every path, so every event goes on to Qt's normal
    // delivery.
    return FilterWindowInput(event);
  }
  if (watched == this && event->type() == QEvent::KeyPress && m_skipDialogKey &&
      IsEscapeOrEnter(static_cast<QKeyEvent*>(event)->key())) {
    // Escape and Enter went to the focused control as plain keys; the
    // dialog's own keyboard handling (cancel, default button) never sees them.
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

// Builds one Windows-style message per key, mouse or wheel event and hands it to
// PreTranslateMessage; other event types pass untouched.
bool SettingsWindow::FilterWindowInput(QEvent* event) {
  WindowMessage message;
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      const auto* key = static_cast<QKeyEvent*>(event);
      message.message = event->type() == QEvent::KeyPress ? kWmKeyDown : kWmKeyUp;
      message.wParam = VirtualKey(key);
      // Without a dialog object nothing is relayed and m_skipDialogKey keeps its value.
      if (m_dlg == nullptr) return false;
      const PreTranslateResult result = m_dlg->PreTranslateMessage(message);
      if (event->type() == QEvent::KeyPress) {
        // Only presses set the flag; a release leaves it, so it holds until the next press.
        m_skipDialogKey = result == PreTranslateResult::kSkipDialog;
      }
      return false;
    }
    case QEvent::MouseMove: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      const QPoint point = mouse->position().toPoint();
      // Leaving the window's surface counts before the move is relayed, so
      // the tips are off when the pointer arrives on a help button.
      MouseOnSurface(point);
      if (m_dlg == nullptr) return false;
      message.message = kWmMouseMove;
      message.wParam = ButtonState(mouse->buttons(), mouse->modifiers());
      message.lParam = PackPoint(point);
      m_dlg->PreTranslateMessage(message);
      // OnMouseMove is called only while the pointer is over the dialog's own surface, not over a
      // child.
      if (childAt(point) == nullptr) m_dlg->OnMouseMove();
      return false;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      message.message = ButtonMessage(event->type(), mouse->button());
      // Buttons other than left, right and middle are not relayed.
      if (message.message == 0 || m_dlg == nullptr) return false;
      message.wParam = ButtonState(mouse->buttons(), mouse->modifiers());
      message.lParam = PackPoint(mouse->position().toPoint());
      m_dlg->PreTranslateMessage(message);
      return false;
    }
    case QEvent::Wheel: {
      if (m_dlg == nullptr) return false;
      const auto* wheel = static_cast<QWheelEvent*>(event);
      message.message = kWmMouseWheel;
      // The signed vertical delta goes to the high 16 bits: one notch up, 120, gives 0x00780000;
      // one notch down, -120, gives 0xFF880000. The low word stays 0.
      message.wParam = static_cast<std::uintptr_t>(static_cast<std::uint16_t>(
                           static_cast<std::int16_t>(wheel->angleDelta().y())))
                       << 16;
      message.lParam = PackPoint(wheel->position().toPoint());
      m_dlg->PreTranslateMessage(message);
      return false;
    }
    case QEvent::Leave:
      // Fires only while armed.
      if (m_leaveArmed) FireMouseLeave();
      return false;
    default:
      return false;
  }
}

void SettingsWindow::MouseOnSurface(QPoint point) {
  // A pointer over any child counts as having left the surface.
  if (childAt(point) != nullptr && m_leaveArmed) FireMouseLeave();
}

void SettingsWindow::FireMouseLeave() {
  // Disarms before calling, so one leave is reported per arming.
  m_leaveArmed = false;
  if (m_dlg != nullptr) m_dlg->OnMouseLeave();
}

}  // namespace veltora::qt
