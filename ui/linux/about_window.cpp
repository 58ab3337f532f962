/*
 * Builds a fixed-size modal Qt dialog after the About template: version label, second text line,
 * icon label and a default OK button. Each is placed in dialog units converted from the dialog's
 * font. The IAboutWindow calls reach the widgets through Control, which maps template control ids
 * to widgets and ignores unknown ids.
 */
#include "ui/linux/about_window.h"

#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "res/about_text.h"
#include "res/resource_ids.h"
#include "ui/linux/images.h"

namespace veltora::qt {

AboutWindow::AboutWindow(QWidget* parent) : QDialog(parent), m_units(QFont()) {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("Info \u00fcber Veltora"));
  // The window manager's title bar and task list show Veltora, as for the
  // settings window.
  setWindowIcon(VeltoraIcon(IDI_MAIN));
  setModal(true);
  // Recomputed from the dialog's own font, because every size and rectangle below is given in
  // dialog units that depend on it.
  m_units = DialogUnits(font());
  setFixedSize(m_units.Size(170, 62));

  m_version = new QLabel(QStringLiteral("Veltora, Version 1.0.1"), this);
  m_version->setTextFormat(Qt::PlainText);
  m_version->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_version->setGeometry(m_units.Rect(42, 14, 114, 8));

  m_line = new QLabel(QString::fromUtf8(ABOUT_LINE_TEXT), this);
  m_line->setTextFormat(Qt::PlainText);
  m_line->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_line->setGeometry(m_units.Rect(42, 26, 114, 8));

  m_ok = new QPushButton(QStringLiteral("OK"), this);
  m_ok->setGeometry(m_units.Rect(113, 41, 50, 14));
  m_ok->setDefault(true);
  connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);

  m_icon = new QLabel(this);
  m_icon->setGeometry(m_units.Rect(15, 14, 20, 20));
  m_icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  m_ok->setFocus();
}

QWidget* AboutWindow::Control(int controlId) const {
  switch (controlId) {
    case IDC_ABOUT_VERSION: return m_version;
    case IDC_ABOUT_ICON: return m_icon;
    // 1 is the OK button's template id.
    case 1: return m_ok;
    default: return nullptr;
  }
}

void AboutWindow::SetIcon(int controlId, std::uint32_t iconId) {
  auto* label = qobject_cast<QLabel*>(Control(controlId));
  if (label == nullptr) return;
  // A static icon shows the icon at its natural size of 32 x 32.
  const int side = std::min(32, std::max(label->width(), label->height()));
  label->setPixmap(VeltoraIcon(iconId).pixmap(side, side));
}

void AboutWindow::SetWindowText(const Text& text) { setWindowTitle(QString::fromStdU16String(text)); }

// Labels are tried before buttons. An unknown id, or a widget of another kind, changes nothing.
void AboutWindow::SetDlgItemText(int controlId, const Text& text) {
  if (auto* label = qobject_cast<QLabel*>(Control(controlId))) {
    label->setText(QString::fromStdU16String(text));
  } else if (auto* button = qobject_cast<QPushButton*>(Control(controlId))) {
    button->setText(QString::fromStdU16String(text));
  }
}

}  // namespace veltora::qt
