#include <algorithm>
#include <string>

#include "app/veltora_dlg.h"
#include "res/resource_ids.h"
#include "ui/about_dlg.h"

namespace veltora {

namespace {

constexpr int kPortCount = 20;

// The "mm:ss" picker shows 00:00 to 59:59.
constexpr std::uint32_t kLargestPickerDelay = 59 * 60 + 59;

char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c; }

bool EqualIgnoringCase(const Text& a, const Text& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char16_t x, char16_t y) { return AsciiLower(x) == AsciiLower(y); });
}

Text PortName(int number) {
  Text name = u"COM";
  for (char c : std::to_string(number)) name += static_cast<char16_t>(c);
  return name;
}

}  // namespace

int FindStringExact(const std::array<Text, 20>& items, const Text& name) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (EqualIgnoringCase(items[i], name)) return static_cast<int>(i);
  }
  return -1;
}

// The members hold the settings in force; the controls get a fresh copy at
// every showing, so an edit that was cancelled is gone now.
void CVeltoraDlg::OnSettings() {
  m_controls.ListSetTopIndex(m_nPortIndex);
  SetPickerFromDelay();
  m_controls.SetCheck(m_bShutdownStop);
  m_trayIcon.ShowFromTray();
}

void CVeltoraDlg::OnAcceptSettings() {
  ReadDelayFromPicker();
  m_bShutdownStop = m_controls.GetCheck() != 0 ? 1 : 0;

  // The choice is the list's top item, not its selection: the list is one
  // row high and works as a spinner.
  const int index = m_controls.ListGetTopIndex();
  const Text portName = m_controls.ListGetText(index);

  if (ReopenPort(portName) != kErrorSuccess) {
    // The window stays up with the user's entries and nothing is stored; the
    // new delay and stop flag are in force for this run all the same.
    m_controls.MessageBox(m_texts.GetText(TXT_PORT_OPEN_FAILED), kMbIconError);
    return;
  }
  m_controls.ShowDlgItem(IDC_PORT_ERROR, false);

  const bool saved = SaveSettings(portName);
  m_nPortIndex = index;
  SetPickerFromDelay();
  if (!saved) {
    // The port is open and the values are in force for this run, but the
    // next start would not find them: say so, and keep the window up rather
    // than park it as if all were well.
    m_controls.MessageBox(m_texts.GetText(TXT_SETTINGS_NOT_SAVED), kMbIconError);
    return;
  }
  m_trayIcon.HideToTray();
}

// Reads nothing and resets nothing: the next showing copies the settings in
// force into the controls again.
void CVeltoraDlg::OnCancelSettings() { m_trayIcon.HideToTray(); }

void CVeltoraDlg::ApplyLanguage() {
  m_controls.SetDlgItemText(IDC_LABEL_PORT, m_texts.GetText(TXT_LABEL_PORT));
  m_controls.SetDlgItemText(IDC_LABEL_TIME, m_texts.GetText(TXT_LABEL_TIME));
  m_controls.SetDlgItemText(IDC_SHUTDOWN_STOP, m_texts.GetText(TXT_LABEL_STOP));
  m_controls.SetDlgItemText(IDC_BUTTON_CANCEL, m_texts.GetText(TXT_BUTTON_CANCEL));
  m_controls.SetDlgItemText(IDC_BUTTON_ACCEPT, m_texts.GetText(TXT_BUTTON_ACCEPT));
  m_controls.SetWindowText(m_texts.GetText(TXT_TITLE));
  // The menu takes these texts the next time it opens.
  m_trayIcon.SetMenuText(ID_TRAY_SETTINGS, m_texts.GetText(TXT_MENU_SETTINGS));
  m_trayIcon.SetMenuText(ID_TRAY_ABOUT, m_texts.GetText(TXT_MENU_ABOUT));
  m_trayIcon.SetMenuText(ID_TRAY_EXIT, m_texts.GetText(TXT_MENU_EXIT));
}

void CVeltoraDlg::OnFlagGerman() {
  m_texts.m_nLanguage = LANG_GERMAN;
  ApplyLanguage();
}

void CVeltoraDlg::OnFlagEnglish() {
  m_texts.m_nLanguage = LANG_ENGLISH;
  ApplyLanguage();
}

void CVeltoraDlg::FillPortList(const Text& portName) {
  std::array<Text, kPortCount> items;
  for (int i = 0; i < kPortCount; ++i) {
    items[static_cast<std::size_t>(i)] = PortName(i + 1);
    m_controls.ListAddString(items[static_cast<std::size_t>(i)]);
  }
  // A stored name that is no item leaves the list at COM1; the port is still
  // opened under the stored name.
  m_nPortIndex = FindStringExact(items, portName);
  if (m_nPortIndex != -1) m_controls.ListSetTopIndex(m_nPortIndex);
}

// A delay of an hour or more cannot be shown in minutes and seconds. The
// picker would refuse it and keep whatever it showed before, and an Accept
// would then store that instead; so such a delay shows as 59:59, the longest
// the window can express. The stored delay stays in force until an Accept.
void CVeltoraDlg::SetPickerFromDelay() {
  const std::uint32_t delay = std::min(m_nShutdownTime, kLargestPickerDelay);
  m_stShutdownTime.wMinute = static_cast<std::uint16_t>(delay / 60);
  m_stShutdownTime.wSecond = static_cast<std::uint16_t>(delay % 60);
  m_controls.PickerSetTime(m_stShutdownTime);
}

void CVeltoraDlg::ReadDelayFromPicker() {
  m_controls.PickerGetTime(m_stShutdownTime);
  m_nShutdownTime = std::uint32_t{m_stShutdownTime.wMinute} * 60u + m_stShutdownTime.wSecond;
}

// The About window reads its title and version in the language current now.
void CVeltoraDlg::OnAbout() {
  CAboutDlg about;
  about.m_strTitle = m_texts.GetText(TXT_ABOUT_TITLE);
  about.m_strVersion = m_texts.GetText(TXT_ABOUT_VERSION);
  m_controls.RunAboutBox(about);
}

}  // namespace veltora
