// Recording fakes of every service the core reaches. Each writes its calls to
// one shared CallLog, so a test can assert the exact order across services.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app_platform.h"
#include "app/instance_guard.h"
#include "app/veltora_dlg.h"
#include "base/window_timers.h"
#include "serial/serial_channel.h"
#include "settings/registry.h"
#include "tests/fakes/call_log.h"
#include "tray/tray_shell.h"
#include "ui/dialog_controls.h"
#include "ups/shutdown_platform.h"

namespace veltora::test {

// Window timers on a fake clock (milliseconds). Advance() fires due timers in
// time order through the callback, repeating until killed.
class FakeTimers : public IWindowTimers {
 public:
  explicit FakeTimers(CallLog& log) : m_log(log) {}
  void SetTimer(std::uint32_t id, std::uint32_t elapseMs) override;
  void KillTimer(std::uint32_t id) override;
  // Runs the clock forward by ms, calling onTimer(id) for each expiry.
  void Advance(std::uint64_t ms, const std::function<void(std::uint32_t)>& onTimer);
  std::uint64_t Now() const { return m_now; }
  bool IsRunning(std::uint32_t id) const { return m_timers.count(id) != 0; }

 private:
  struct Timer {
    std::uint64_t due;
    std::uint32_t interval;
  };
  CallLog& m_log;
  std::uint64_t m_now = 0;
  std::map<std::uint32_t, Timer> m_timers;
};

class FakeClock : public ISystemClock {
 public:
  SystemTime now{2026, 12, 2, 15, 4, 31, 30, 250};
  SystemTime GetSystemTime() override { return now; }
};

class FakePopupMenu : public IPopupMenu {
 public:
  explicit FakePopupMenu(CallLog& log);
  bool SetDefaultItem(std::uint32_t item, bool byPosition) override;
  bool ModifyMenu(std::uint32_t commandId, const Text& text) override;
  ~FakePopupMenu() override;
  std::vector<std::pair<std::uint32_t, Text>> items;  // as shown; id 0 separator
  std::uint32_t defaultItem = 0xFFFFFFFFu;

 private:
  CallLog& m_log;
};

class FakeTrayShell : public ITrayShell {
 public:
  explicit FakeTrayShell(CallLog& log) : m_log(log) {}
  bool Add(std::uint32_t iconResource, const Text& tip) override;
  bool ModifyIcon(std::uint32_t iconResource) override;
  bool ModifyTip(const Text& tip) override;
  void Delete() override;
  std::unique_ptr<IPopupMenu> LoadPopupMenu(std::uint32_t menuId) override;
  Point GetCursorPos() override;
  void SetForegroundWindow() override;
  void TrackPopupMenu(IPopupMenu& menu, Point at) override;
  void PostNullMessage() override;
  void PostCommand(std::uint32_t commandId) override;
  void HideToTray() override;
  void ShowFromTray() override;

  bool addSucceeds = true;
  bool menuLoads = true;
  Point cursor{1200, 780};
  // State as the notification area shows it.
  bool shown = false;
  std::uint32_t icon = 0;
  Text tip;
  // Texts of the last menu tracked, and the commands posted.
  std::vector<std::pair<std::uint32_t, Text>> lastMenu;
  std::uint32_t lastMenuDefault = 0;
  std::vector<std::uint32_t> postedCommands;

 private:
  CallLog& m_log;
};

class FakeSerialChannel : public ISerialChannel {
 public:
  explicit FakeSerialChannel(CallLog& log) : m_log(log) {}
  ErrorCode Open(const Text& port, std::uint32_t messageId, std::intptr_t lParam,
                 std::uint32_t inQueue, std::uint32_t outQueue) override;
  ErrorCode SetLineFormat(std::uint32_t baud, std::uint8_t dataBits, std::uint8_t parity,
                          std::uint8_t stopBits) override;
  ErrorCode SetFlowControl(std::uint32_t handshake) override;
  ErrorCode Read(std::uint8_t* buffer, std::uint32_t len, std::uint32_t& read,
                 std::uint32_t timeoutMs) override;
  ErrorCode Purge() override;
  ErrorCode Close() override;
  bool IsOpen() const override { return m_open; }
  PowerAlarm Alarm() const override { return alarm; }

  PowerAlarm alarm = PowerAlarm::kNone;
  // Bytes waiting in the receive queue.
  void Queue(const std::vector<std::uint8_t>& bytes) { rx.insert(rx.end(), bytes.begin(), bytes.end()); }
  std::deque<std::uint8_t> rx;
  // Open fails with this code when set (per port name, or for all with u"*").
  std::map<Text, ErrorCode> openFailures;
  bool logReads = false;  // reads are frequent; log them only when asked
  Text openPort;

 private:
  CallLog& m_log;
  bool m_open = false;
};

// A registry held in memory: keys by path, values with type and raw bytes.
class FakeRegistry : public IRegistry {
 public:
  explicit FakeRegistry(CallLog& log) : m_log(log) {}
  ErrorCode OpenKey(const Text& subKey, std::uint32_t access, RegHandle& key) override;
  ErrorCode CreateKey(const Text& subKey, std::uint32_t access, RegHandle& key) override;
  ErrorCode QueryValue(RegHandle key, const Text& name, std::uint32_t& type, std::uint8_t* data,
                       std::uint32_t& size) override;
  ErrorCode SetValue(RegHandle key, const Text& name, std::uint32_t type, const std::uint8_t* data,
                     std::uint32_t size) override;
  ErrorCode CloseKey(RegHandle key) override;

  struct Value {
    std::uint32_t type;
    std::vector<std::uint8_t> bytes;
  };
  std::map<Text, std::map<Text, Value>> keys;
  ErrorCode openFailure = kErrorSuccess;    // forced failure of OpenKey (not 2)
  ErrorCode createFailure = kErrorSuccess;  // forced failure of CreateKey
  // The rights the caller holds, as the key's security grants them: asking
  // for more is denied, and a handle writes only with KEY_SET_VALUE.
  std::uint32_t grantedAccess = 0xFFFFFFFFu;
  std::vector<RegHandle> openHandles() const;

  // Helpers for tests.
  void SetString(const Text& key, const Text& name, const Text& value, std::uint32_t type = kRegSz);
  void SetDword(const Text& key, const Text& name, std::uint32_t value, std::uint32_t type = kRegDword);
  void SetRaw(const Text& key, const Text& name, std::uint32_t type, std::vector<std::uint8_t> bytes);

 private:
  CallLog& m_log;
  struct OpenKeyInfo {
    Text path;
    std::uint32_t access;
  };
  RegHandle m_next = 0x100;
  std::map<RegHandle, OpenKeyInfo> m_open;
};

class FakeNamedObjects : public INamedObjectSpace {
 public:
  explicit FakeNamedObjects(CallLog& log) : m_log(log) {}
  bool Exists(const Text& name) override;
  bool Create(const Text& name, std::uint32_t mainWindowHandle) override;
  std::map<Text, std::uint32_t> objects;
  bool createSucceeds = true;

 private:
  CallLog& m_log;
};

class FakeShutdown : public IShutdownPlatform {
 public:
  explicit FakeShutdown(CallLog& log) : m_log(log) {}
  bool LookupShutdownPrivilege(Luid& luid) override;
  bool EnableShutdownPrivilege(const Luid& luid) override;
  bool InitiateSystemShutdown(const Text& message, std::uint32_t timeoutSeconds,
                              bool forceAppsClosed, bool rebootAfterShutdown) override;
  bool AbortSystemShutdown() override;
  bool lookupSucceeds = true;
  bool enableSucceeds = true;
  bool initiateSucceeds = true;
  bool abortSucceeds = true;
  int requests = 0;
  int aborts = 0;

 private:
  CallLog& m_log;
};

class FakeControls : public IDialogControls {
 public:
  explicit FakeControls(CallLog& log) : m_log(log) {}
  void SetIcon(bool bigIcon, std::uint32_t iconId) override;
  void HideWindow() override;
  void SetWindowText(const Text& text) override;
  void SetDlgItemText(int controlId, const Text& text) override;
  void ShowDlgItem(int controlId, bool show) override;
  std::uint32_t WindowHandle() override { return 0x00C0FFEE; }
  void EndDialog(int result) override;
  void TrackMouseLeave() override;
  int ListAddString(const Text& text) override;
  void ListSetTopIndex(int index) override;
  int ListGetTopIndex() override;
  Text ListGetText(int index) override;
  void PickerSetTime(const SystemTime& time) override;
  bool PickerGetTime(SystemTime& time) override;
  void PickerSetFormat(const Text& format) override;
  void SetCheck(int state) override;
  int GetCheck() override;
  void SetUpHelpButton(int controlId, const HelpButtonLook& look) override;
  int MessageBox(const Text& text, std::uint32_t type) override;
  int RunAboutBox(CAboutDlg& about) override;

  // What the window shows.
  std::map<int, Text> itemTexts;
  Text windowText;
  std::vector<Text> listItems;
  int topIndex = 0;
  SystemTime picker{2026, 12, 2, 15, 4, 31, 30, 0};  // the time of day the picker was created
  int check = 0;
  bool ended = false;
  // Set by a test to run inside RunAboutBox against the created window.
  std::function<void(CAboutDlg&)> onAbout;

 private:
  CallLog& m_log;
};

class FakeTipControl : public ITipControl {
 public:
  explicit FakeTipControl(CallLog& log) : m_log(log) {}
  bool Create() override;
  void SetMaxWidth(int pixels) override;
  bool AddTool(int controlId) override;
  void SetDisplayTime(std::uint32_t ms) override;
  void SetInitialDelay(std::uint32_t ms) override;
  void SetActive(bool active) override;
  void RelayEvent(const WindowMessage& message) override;
  std::uint32_t initialDelay = 500;
  std::uint32_t displayTime = 5000;

 private:
  CallLog& m_log;
};

class FakeAboutWindow : public IAboutWindow {
 public:
  explicit FakeAboutWindow(CallLog& log) : m_log(log) {}
  void SetIcon(int controlId, std::uint32_t iconId) override;
  void SetWindowText(const Text& text) override;
  void SetDlgItemText(int controlId, const Text& text) override;
  Text title = u"Info \u00fcber Veltora";
  Text version = u"Veltora, Version 1.0.1";

 private:
  CallLog& m_log;
};

class FakeAppPlatform : public IAppPlatform {
 public:
  explicit FakeAppPlatform(CallLog& log) : m_log(log) {}
  void InitCommonControls(std::uint32_t classes) override;
  void InitApplication() override;
  void SetMainWindow(CVeltoraDlg* dialog) override;
  int MessageBox(const Text& text, std::uint32_t type) override;
  int DoModal(CVeltoraDlg& dialog) override;
  CVeltoraDlg* mainWindow = nullptr;
  // Runs while the modal loop would run, after OnInitDialog.
  std::function<void(CVeltoraDlg&)> whileModal;

 private:
  CallLog& m_log;
};

// All fakes wired together, with one log.
struct FakeWorld {
  CallLog log;
  FakeTimers timers{log};
  FakeClock clock;
  FakeTrayShell tray{log};
  FakeSerialChannel serial{log};
  FakeRegistry registry{log};
  FakeNamedObjects named{log};
  FakeShutdown shutdown{log};
  FakeControls controls{log};
  FakeTipControl tips{log};
  DialogServices Services() {
    return DialogServices{timers, clock, tray, serial, registry, named, shutdown, controls, tips};
  }
};

// A complete telegram with data byte 0 as given and the rest zero.
std::vector<std::uint8_t> Telegram(std::uint8_t byte0, char16_t start = u'!', char16_t end = u'"');

}  // namespace veltora::test
