/*
 * Shows a QMessageBox built from the bits of a Windows-style type, or, while a hook is set, calls
 * the hook instead, and maps the pressed button back to a kId result.
 */
#include "ui/linux/message_box.h"

#include <QMessageBox>
#include <QString>
#include <utility>

namespace veltora::qt {
namespace {

MessageBoxHook& Hook() {
  // Built on first use, so a hook can be set before any other setup has run.
  static MessageBoxHook hook;
  return hook;
}

QMessageBox::Icon IconOf(std::uint32_t type) {
  // Bits 0xF0 of the type pick the icon; any value not listed, 0 included, gives the warning icon.
  switch (type & 0xF0u) {
    case 0x10: return QMessageBox::Critical;
    case 0x20: return QMessageBox::Question;
    case 0x30: return QMessageBox::Warning;
    case 0x40: return QMessageBox::Information;
    default: return QMessageBox::Warning;  // the framework's default for a plain box
  }
}

struct ButtonSet {
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton escape;
};

ButtonSet ButtonsOf(std::uint32_t type) {
  // The low four bits pick the buttons and the one that Escape presses; any value not listed gets
  // a lone OK.
  switch (type & 0x0Fu) {
    case 1: return {QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel};
    case 3: return {QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel};
    case 4: return {QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton};
    case 5: return {QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Cancel};
    default: return {QMessageBox::Ok, QMessageBox::Ok};
  }
}

int ResultOf(int button) {
  switch (button) {
    case QMessageBox::Cancel: return kIdCancel;
    case QMessageBox::Retry: return kIdRetry;
    case QMessageBox::Yes: return kIdYes;
    case QMessageBox::No: return kIdNo;
    // Any other button, OK included, gives kIdOk.
    default: return kIdOk;
  }
}

}  // namespace

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) { return std::exchange(Hook(), std::move(hook)); }

int ShowMessageBox(const Text& text, std::uint32_t type, QWidget* parent) {
  if (Hook()) return Hook()(text, type);
  const ButtonSet set = ButtonsOf(type);
  // The Windows program's file name, Veltora.exe, gives its boxes their
  // caption; the Linux file name is in lower case, so it is spelt out.
  QMessageBox box(IconOf(type), QStringLiteral("Veltora"), QString::fromStdU16String(text),
                  set.buttons, parent);
  // Plain text, so markup-like characters in the message are shown as typed.
  box.setTextFormat(Qt::PlainText);
  // Type 4 sets no escape button, so Qt's own choice stands.
  if (set.escape != QMessageBox::NoButton) box.setEscapeButton(set.escape);
  return ResultOf(box.exec());
}

}  // namespace veltora::qt
