// The main dialog: the settings window, owner of everything the program does.
//
// Its body is split by concern, all in this folder:
//   veltora_dlg.cpp           construction, window creation, the message table,
//                             tray clicks, keys, mouse and tips, the port opened
//                             (OpenPort, ReopenPort, ShowPortOpened)
//   veltora_dlg_power.cpp     OnSerialNotify, ReadTelegrams, EvaluateTelegram,
//                             EvaluatePowerAlarm, EnableShutdownPrivilege,
//                             AdoptShutdown: telegrams and critical UPS states
//                             to a power-off
//   veltora_dlg_watchdog.cpp  OnTimer, UpdateStatusDisplay: pulse, lost link
//   veltora_dlg_settings.cpp  LoadSettings, SaveSettings: the registry key
//   veltora_dlg_window.cpp    OnSettings, OnAcceptSettings, OnCancelSettings,
//                             ApplyLanguage, OnFlag*, FillPortList, the delay
//                             picker, OnAbout: the settings window's behaviour
#pragma once

#include <array>
#include <cstdint>

#include "app/instance_guard.h"
#include "base/system_codes.h"
#include "base/window_timers.h"
#include "serial/serial_mfc.h"
#include "settings/reg_key_holder.h"
#include "tray/system_tray.h"
#include "ui/dialog_controls.h"
#include "ui/dialog_events.h"
#include "ui/text_table.h"
#include "ups/shutdown_platform.h"
#include "ups/telegram_decoder.h"

namespace veltora {

enum LinkState : std::int32_t { LINK_PULSE = 1, LINK_RECEIVING = 2, LINK_LOST = 3 };

inline constexpr std::uint32_t TIMER_PULSE = 1;
inline constexpr std::uint32_t TIMER_WATCHDOG = 2;
inline constexpr std::uint32_t kPulseMs = 200;
inline constexpr std::uint32_t kWatchdogMs = 5000;

// The tips are off while their initial delay has all bits set.
inline constexpr std::uint32_t kTipsOffDelay = 0xFFFFFFFFu;
inline constexpr std::uint32_t kTipMaxWidth = 200;

// Everything the dialog reaches outside itself.
struct DialogServices {
  IWindowTimers& timers;
  ISystemClock& clock;
  ITrayShell& tray;
  ISerialChannel& serial;
  IRegistry& registry;
  INamedObjectSpace& namedObjects;
  IShutdownPlatform& shutdown;
  IDialogControls& controls;
  ITipControl& tips;
};

class CVeltoraDlg : public IDialogEvents {
 public:
  explicit CVeltoraDlg(const DialogServices& services);
  ~CVeltoraDlg() override;
  CVeltoraDlg(const CVeltoraDlg&) = delete;
  CVeltoraDlg& operator=(const CVeltoraDlg&) = delete;

  // Window creation: adds the tray icon; 0, the window goes on with or
  // without it.
  int OnCreate();
  bool OnInitDialog();

  // The message table.
  void OnCommand(std::uint32_t id, std::uint32_t notifyCode) override;
  void OnClose() override;
  std::intptr_t OnSerialNotify(std::uintptr_t wParam, std::intptr_t lParam);
  void OnTimer(std::uintptr_t id);
  std::intptr_t OnTrayNotify(std::uintptr_t wParam, std::intptr_t lParam);
  PreTranslateResult PreTranslateMessage(const WindowMessage& message) override;
  void OnMouseMove() override;
  std::intptr_t OnMouseLeave() override;
  // TTN_NEEDTEXTW: true with text set for the help buttons, false otherwise.
  bool OnNeedTipText(int idFrom, const char16_t*& text) override;
  std::uint32_t OnQueryDragIcon() const { return m_hAppIcon; }
  // Where OnPaint draws the icon of a minimised window.
  static Point MinimisedIconPosition(int clientWidth, int clientHeight, int iconWidth,
                                     int iconHeight);

  // Handlers.
  void OnSettings();
  void OnAbout();
  void OnAcceptSettings();
  void OnCancelSettings();
  void OnOK();
  void OnHelpButton();
  void OnFlagGerman();
  void OnFlagEnglish();

  // UPS supervision.
  void ReadTelegrams();
  void EvaluateTelegram();
  // The channel's alarm (a critical UPS state): the power-off at once.
  void EvaluatePowerAlarm();
  bool EnableShutdownPrivilege(const Luid& luid);
  // A shutdown this program requested before it was restarted counts as its
  // own: battery telegrams do not request it again, mains aborts it when
  // allowed.
  void AdoptShutdown();
  void UpdateStatusDisplay();

  // The UPS port: opened with the UPS's line format (9600 8N1, no
  // handshake); the tray shows whether it opened.
  ErrorCode OpenPort(const Text& portName);
  // Releases the port in use and opens portName, even when it is the same.
  ErrorCode ReopenPort(const Text& portName);
  void ShowPortOpened(bool opened);

  // Settings.
  void LoadSettings(Text& portName);
  // False when the values could not all be stored.
  bool SaveSettings(const Text& portName);
  void ApplyLanguage();
  void FillPortList(const Text& portName);
  void SetPickerFromDelay();
  void ReadDelayFromPicker();

  // Members in declaration order; destroyed in reverse.
  CSystemTrayEx m_trayIcon;
  CSerialMFC m_serial;
  CRegKeyHolder m_regKey;
  CInstanceChecker m_instanceChecker;
  TextTable m_texts;
  std::uint32_t m_hAppIcon;
  std::array<std::uint8_t, kTelegramDataBytes> m_abTelegram{};
  std::int32_t m_bShutdownInitiated = 0;
  std::uint32_t m_nShutdownTime = 30;
  std::int32_t m_nPortIndex = 0;
  std::int32_t m_nLinkState = LINK_RECEIVING;
  SystemTime m_stShutdownTime;
  std::int32_t m_bShutdownStop = 1;
  // 1 while the pending power-off is the immediate one of a power alarm.
  std::int32_t m_bPowerOffNow = 0;

 private:
  IWindowTimers& m_timers;
  IShutdownPlatform& m_shutdown;
  IDialogControls& m_controls;
  ITipControl& m_tipCtrl;
};

// Case-insensitive whole-text search of a list box (LB_FINDSTRINGEXACT over
// the whole list): the index, or -1.
int FindStringExact(const std::array<Text, 20>& items, const Text& name);

}  // namespace veltora
