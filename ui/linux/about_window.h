// The About window, laid out from the IDD_ABOUTBOX template: application
// icon, version line, a second line and OK. Modal; OK, Enter, Escape and the
// close box end it.
#pragma once

#include <QDialog>
#include <QPointer>

#include "ui/dialog_controls.h"
#include "ui/linux/dialog_units.h"

class QLabel;
class QPushButton;

namespace veltora::qt {

class AboutWindow : public QDialog, public veltora::IAboutWindow {
  Q_OBJECT
 public:
  explicit AboutWindow(QWidget* parent = nullptr);

  // The control with this template id (1011, 1016, 1 for OK), or null.
  QWidget* Control(int controlId) const;
  const DialogUnits& Units() const { return m_units; }

  // IAboutWindow
  void SetIcon(int controlId, std::uint32_t iconId) override;
  void SetWindowText(const veltora::Text& text) override;
  void SetDlgItemText(int controlId, const veltora::Text& text) override;

 private:
  DialogUnits m_units;
  QLabel* m_version = nullptr;
  QLabel* m_line = nullptr;
  QPushButton* m_ok = nullptr;
  QLabel* m_icon = nullptr;
};

}  // namespace veltora::qt

using veltora::qt::AboutWindow;
