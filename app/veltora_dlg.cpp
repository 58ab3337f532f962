#include "app/veltora_dlg.h"

#include "res/resource_ids.h"
#include "ui/help_texts.h"

namespace veltora {

namespace {

constexpr int kIdOk = 1;  // the dialog result of OK

constexpr int kHelpButtons[] = {IDC_HELP_PORT, IDC_HELP_TIME, IDC_HELP_STOP};

// Help buttons show only their image: no shift while pressed, no frame, no
// focus mark, and the help cursor over them.
constexpr HelpButtonLook kHelpButtonLook{IDB_HELP, {0, 0}, true, {0, 0}, IDC_HELP_CURSOR};

}  // namespace

CVeltoraDlg::CVeltoraDlg(const DialogServices& services)
    : m_trayIcon(services.tray),
      m_serial(services.serial),
      m_regKey(services.registry),
      m_instanceChecker(services.namedObjects, INSTANCE_GUID),
      m_hAppIcon(IDI_MAIN),
      m_timers(services.timers),
      m_shutdown(services.shutdown),
      m_controls(services.controls),
      m_tipCtrl(services.tips) {
  // The picker carries only minutes and seconds; its date is today's UTC
  // date at midnight.
  m_stShutdownTime = services.clock.GetSystemTime();
  m_stShutdownTime.wHour = 0;
  m_stShutdownTime.wMinute = 0;
  m_stShutdownTime.wSecond = 0;
  m_stShutdownTime.wMilliseconds = 0;
}

// Members go in reverse declaration order: the key holder closes an open key,
// the channel stops its worker and releases the port, and the tray icon is
// removed last.
CVeltoraDlg::~CVeltoraDlg() = default;

// Without a notification area yet (the desktop still starting, a desktop
// without a tray) the program protects all the same: the tray component adds
// the icon when an area appears.
int CVeltoraDlg::OnCreate() {
  m_trayIcon.AddTrayIcon(IDI_STATE_NO_LINK);
  return 0;
}

ErrorCode CVeltoraDlg::OpenPort(const Text& portName) {
  const ErrorCode opened = m_serial.Open(portName, 0, 0, 0, 0);
  if (opened != kErrorSuccess) return opened;
  m_serial.SetLineFormat(kBaud9600, kDataBits8, kNoParity, kOneStopBit);
  m_serial.SetFlowControl(kHandshakeOff);
  return kErrorSuccess;
}

ErrorCode CVeltoraDlg::ReopenPort(const Text& portName) {
  m_serial.Close();
  return OpenPort(portName);
}

void CVeltoraDlg::ShowPortOpened(bool opened) {
  if (opened) {
    m_trayIcon.ChangeTip(m_texts.GetText(TXT_WAITING));
  } else {
    m_trayIcon.ChangeTip(m_texts.GetText(TXT_PORT_OPEN_FAILED));
    m_trayIcon.ChangeIcon(IDI_STATE_NO_LINK);
  }
}

bool CVeltoraDlg::OnInitDialog() {
  m_controls.SetIcon(true, m_hAppIcon);
  m_controls.SetIcon(false, m_hAppIcon);

  // The window lives parked in the tray; only the Settings command shows it.
  m_controls.HideWindow();
  m_trayIcon.HideToTray();

  m_instanceChecker.RegisterAsFirstInstance(m_controls.WindowHandle());

  Text portName;
  LoadSettings(portName);
  FillPortList(portName);

  m_trayIcon.SetDefaultCommand(ID_TRAY_SETTINGS, false);

  // The stored name is opened as stored, even when the list holds no such
  // item. A failure shows only in the tray; there is no box at start-up.
  ShowPortOpened(OpenPort(portName) == kErrorSuccess);

  for (int id : kHelpButtons) m_controls.SetUpHelpButton(id, kHelpButtonLook);

  // The tips start switched off: with the longest initial delay pointing
  // alone never shows one; a click on a help button switches them on.
  m_tipCtrl.Create();
  m_tipCtrl.SetMaxWidth(static_cast<int>(kTipMaxWidth));
  for (int id : kHelpButtons) m_tipCtrl.AddTool(id);
  m_tipCtrl.SetDisplayTime(0xFFFFFFFFu);
  m_tipCtrl.SetInitialDelay(kTipsOffDelay);
  m_tipCtrl.SetActive(true);

  m_texts.m_nLanguage = LANG_GERMAN;
  ApplyLanguage();

  m_timers.SetTimer(TIMER_WATCHDOG, kWatchdogMs);
  return true;
}

void CVeltoraDlg::OnCommand(std::uint32_t id, std::uint32_t notifyCode) {
  switch (id) {
    // Tray menu commands carry no control, so their notify code means nothing.
    case ID_TRAY_SETTINGS:
      OnSettings();
      return;
    case ID_TRAY_ABOUT:
      OnAbout();
      return;
    case ID_TRAY_EXIT:
      OnOK();
      return;
    case IDC_BUTTON_ACCEPT:
      if (notifyCode == kBnClicked) OnAcceptSettings();
      return;
    case IDC_BUTTON_CANCEL:
      if (notifyCode == kBnClicked) OnCancelSettings();
      return;
    case IDC_HELP_PORT:
    case IDC_HELP_TIME:
    case IDC_HELP_STOP:
      if (notifyCode == kBnClicked) OnHelpButton();
      return;
    case IDC_FLAG_DE:
      if (notifyCode == kStnClicked) OnFlagGerman();
      return;
    case IDC_FLAG_EN:
      if (notifyCode == kStnClicked) OnFlagEnglish();
      return;
    default:
      // A selection change in the port list is not acted on: the choice is
      // the list's top item, read at Accept.
      return;
  }
}

// The close box and Alt+F4 only park the window; the exit command of the
// tray menu is the one way to end the program.
void CVeltoraDlg::OnClose() { OnCancelSettings(); }

std::intptr_t CVeltoraDlg::OnTrayNotify(std::uintptr_t wParam, std::intptr_t lParam) {
  return m_trayIcon.HandleTrayEvent(wParam, lParam);
}

// Escape would cancel and Enter would press a button, and ending the dialog
// ends the program; both keys go to the focused control as plain keys.
PreTranslateResult CVeltoraDlg::PreTranslateMessage(const WindowMessage& message) {
  m_tipCtrl.RelayEvent(message);
  if (message.message == kWmKeyDown &&
      (message.wParam == kVkEscape || message.wParam == kVkReturn)) {
    return PreTranslateResult::kSkipDialog;
  }
  return PreTranslateResult::kPassToDialog;
}

void CVeltoraDlg::OnMouseMove() { m_controls.TrackMouseLeave(); }

// Leaving the window's own surface, onto a control too, switches the tips
// off again.
std::intptr_t CVeltoraDlg::OnMouseLeave() {
  m_tipCtrl.SetInitialDelay(kTipsOffDelay);
  return 0;
}

// A click switches the tips on: the tip of the button under the pointer then
// shows at once.
void CVeltoraDlg::OnHelpButton() { m_tipCtrl.SetInitialDelay(0); }

bool CVeltoraDlg::OnNeedTipText(int idFrom, const char16_t*& text) {
  std::int32_t language = m_texts.m_nLanguage;
  if (language < LANG_GERMAN || language > LANG_ENGLISH) language = LANG_GERMAN;
  const char16_t* help = HelpText(idFrom, language);
  if (help == nullptr) return false;
  text = help;
  return true;
}

Point CVeltoraDlg::MinimisedIconPosition(int clientWidth, int clientHeight, int iconWidth,
                                         int iconHeight) {
  // Integer division truncates toward zero, also for a client area smaller
  // than the icon.
  return Point{(clientWidth - iconWidth - 1) / 2, (clientHeight - iconHeight - 1) / 2};
}

// The framework's OK: the data exchange binds controls only, so nothing is
// saved before the dialog ends.
void CVeltoraDlg::OnOK() { m_controls.EndDialog(kIdOk); }

}  // namespace veltora
