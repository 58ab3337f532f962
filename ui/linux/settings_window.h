// The settings window: a fixed dialog laid out from the IDD_MAIN template in
// dialog units, whose controls the core drives through IDialogControls and
// whose user events go to the attached CVeltoraDlg.
#pragma once

#include <QDialog>
#include <QPoint>
#include <QPointer>
#include <QTimeEdit>
#include <cstdint>
#include <map>

#include "ui/dialog_controls.h"
#include "ui/dialog_events.h"
#include "ui/linux/controls.h"
#include "ui/linux/dialog_units.h"

class QLabel;
class QWindow;
class QPushButton;

namespace veltora::qt {

// Mouse message numbers as the tip control receives them. Their LPARAM holds
// the pointer in the settings window's client coordinates (x low word, y high
// word, each signed 16 bits).
inline constexpr std::uint32_t kWmKeyUp = 0x0101;
inline constexpr std::uint32_t kWmChar = 0x0102;
inline constexpr std::uint32_t kWmLButtonDown = 0x0201;
inline constexpr std::uint32_t kWmLButtonUp = 0x0202;
inline constexpr std::uint32_t kWmRButtonDown = 0x0204;
inline constexpr std::uint32_t kWmRButtonDblClk = 0x0206;
inline constexpr std::uint32_t kWmMButtonDown = 0x0207;
inline constexpr std::uint32_t kWmMButtonUp = 0x0208;
inline constexpr std::uint32_t kWmMButtonDblClk = 0x0209;
inline constexpr std::uint32_t kWmMouseWheel = 0x020A;
inline constexpr std::uint32_t kWmUniChar = 0x0109;

std::intptr_t PackPoint(QPoint point);
QPoint UnpackPoint(std::intptr_t lParam);

class SettingsWindow : public QDialog, public veltora::IDialogControls {
  Q_OBJECT
 public:
  SettingsWindow();
  ~SettingsWindow() override;

  // Routes the window's events to the dialog's handlers; null detaches.
  void Attach(veltora::IDialogEvents* dlg) { m_dlg = dlg; }
  veltora::IDialogEvents* AttachedDialog() const { return m_dlg; }

  // Parking: off the screen and the task bar without ending the window;
  // Unpark shows it again where it was, raised and active.
  void Park();
  void Unpark();
  bool IsParked() const { return m_parked; }

  // The control with this template id (1000..1015), or null.
  QWidget* Control(int controlId) const;
  const DialogUnits& Units() const { return m_units; }
  bool Ended() const { return m_ended; }
  int EndResult() const { return m_endResult; }

  // IDialogControls
  void SetIcon(bool bigIcon, std::uint32_t iconId) override;
  void HideWindow() override;
  void SetWindowText(const veltora::Text& text) override;
  void SetDlgItemText(int controlId, const veltora::Text& text) override;
  void ShowDlgItem(int controlId, bool show) override;
  std::uint32_t WindowHandle() override { return m_handle; }
  void EndDialog(int result) override;
  void TrackMouseLeave() override { m_leaveArmed = true; }
  int ListAddString(const veltora::Text& text) override;
  void ListSetTopIndex(int index) override;
  int ListGetTopIndex() override;
  veltora::Text ListGetText(int index) override;
  void PickerSetTime(const veltora::SystemTime& time) override;
  bool PickerGetTime(veltora::SystemTime& time) override;
  void PickerSetFormat(const veltora::Text& format) override;
  void SetCheck(int state) override;
  int GetCheck() override;
  void SetUpHelpButton(int controlId, const veltora::HelpButtonLook& look) override;
  int MessageBox(const veltora::Text& text, std::uint32_t type) override;
  int RunAboutBox(veltora::CAboutDlg& about) override;

  // The dialog never ends through QDialog: only EndDialog ends it.
  void done(int) override {}
  void accept() override {}
  void reject() override {}

 signals:
  // EndDialog was called (QDialog::finished comes with it). EndDialog also
  // leaves the application's event loops: the dialog runs for the whole
  // program, so its end is the end of the run.
  void dialogEnded(int result);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Build();
  void Command(int controlId, std::uint32_t notifyCode);
  bool FilterWindowInput(QEvent* event);
  void MouseOnSurface(QPoint point);
  void FireMouseLeave();
  void FitLabel(QLabel* label);

  QPointer<QWidget> m_controlsById[16];
  DialogUnits m_units;
  SpinnerList* m_list = nullptr;
  TimePicker* m_picker = nullptr;
  LeftTextCheckBox* m_check = nullptr;
  veltora::IDialogEvents* m_dlg = nullptr;
  veltora::SystemTime m_pickerTime;  // the fields the picker does not show
  std::uint32_t m_handle;
  bool m_parked = false;
  QPoint m_parkedAt;
  bool m_hasParkedPosition = false;
  bool m_leaveArmed = false;
  bool m_pointerOnSurface = false;
  bool m_skipDialogKey = false;  // the key in delivery goes to the control only
  bool m_ended = false;
  int m_endResult = 0;
  QPointer<QWindow> m_filteredWindow;
};

}  // namespace veltora::qt

using veltora::qt::SettingsWindow;
