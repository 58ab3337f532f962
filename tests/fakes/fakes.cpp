/*
 * Fakes of the platform interfaces the dialog uses. Each call appends a readable line to a shared
 * CallLog and keeps just enough state for tests to inspect: timers on a virtual clock, the tray
 * icon and menu, a serial port fed from a byte queue, a registry held in maps of byte vectors,
 * named objects, shutdown requests, dialog controls, tooltips and the about window. Outcomes a
 * test wants to vary come from public flags and tables such as addSucceeds or openFailures.
 * Telegram builds a 24-byte frame.
 */
#include "tests/fakes/fakes.h"

#include <algorithm>
#include <cstring>

#include "ui/about_dlg.h"

namespace veltora::test {

namespace {
// N formats numbers in decimal and B formats flags as 1 or 0 for log lines.
std::string N(std::uint64_t v) { return std::to_string(v); }
std::string B(bool v) { return v ? "1" : "0"; }
}  // namespace

// ---- timers ----
void FakeTimers::SetTimer(std::uint32_t id, std::uint32_t elapseMs) {
  m_log.Add("SetTimer(" + N(id) + "," + N(elapseMs) + ")");
  // Setting an id that is already running replaces its timer and restarts it from the current
  // virtual time.
  m_timers[id] = Timer{m_now + elapseMs, elapseMs};
}
void FakeTimers::KillTimer(std::uint32_t id) {
  m_log.Add("KillTimer(" + N(id) + ")");
  m_timers.erase(id);
}
// Fires timers in order of due time, up to and including now plus ms. The search starts over after
// each callback, so onTimer may set or kill timers, even the one that just fired.
void FakeTimers::Advance(std::uint64_t ms, const std::function<void(std::uint32_t)>& onTimer) {
  const std::uint64_t end = m_now + ms;
  for (;;) {
    auto next = m_timers.end();
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
      // Among timers that are due at the same moment, the strict comparison picks the first one
      // found in the map's iteration order.
      if (it->second.due <= end && (next == m_timers.end() || it->second.due < next->second.due)) next = it;
    }
    if (next == m_timers.end()) break;
    // The clock moves to each expiry before its callback, so a timer set inside onTimer counts
    // from that moment.
    m_now = next->second.due;
    const std::uint32_t id = next->first;
    // A window timer repeats: its next expiry is counted from this one.
    next->second.due = m_now + std::max<std::uint32_t>(next->second.interval, 1);
    onTimer(id);
  }
  // The clock always ends at now plus ms, even when the last timer fired earlier.
  m_now = end;
}

// ---- tray ----
FakePopupMenu::FakePopupMenu(CallLog& log) : m_log(log) {
  // Copies the tray menu's real items, so SetDefaultItem and ModifyMenu act on the same list a
  // test later reads from lastMenu.
  for (const auto& item : kTrayMenuItems) items.emplace_back(item.commandId, item.text);
}
FakePopupMenu::~FakePopupMenu() { m_log.Add("DestroyMenu"); }
bool FakePopupMenu::SetDefaultItem(std::uint32_t item, bool byPosition) {
  m_log.Add("SetMenuDefaultItem(" + N(item) + "," + B(byPosition) + ")");
  // By position, the index is mapped to that item's command id, and an index past the end fails.
  // By command, any id is stored unchecked.
  if (byPosition) {
    if (item >= items.size()) return false;
    defaultItem = items[item].first;
  } else {
    defaultItem = item;
  }
  return true;
}
bool FakePopupMenu::ModifyMenu(std::uint32_t commandId, const Text& text) {
  m_log.Add("ModifyMenu(" + N(commandId) + "," + Utf8(text) + ")");
  for (auto& item : items) {
    // Entries with command id 0 never match, so they can never be renamed.
    if (item.first == commandId && commandId != 0) {
      item.second = text;
      return true;
    }
  }
  return false;
}

bool FakeTrayShell::Add(std::uint32_t iconResource, const Text& tipText) {
  m_log.Add("TrayAdd(" + N(iconResource) + "," + Utf8(tipText) + ")");
  // A failed Add leaves shown false. Later ModifyIcon and ModifyTip still record the icon and tip
  // but report failure.
  if (!addSucceeds) return false;
  shown = true;
  icon = iconResource;
  tip = tipText;
  return true;
}
bool FakeTrayShell::ModifyIcon(std::uint32_t iconResource) {
  m_log.Add("ChangeIcon(" + N(iconResource) + ")");
  icon = iconResource;
  return shown;
}
bool FakeTrayShell::ModifyTip(const Text& tipText) {
  m_log.Add("ChangeTip(" + Utf8(tipText) + ")");
  tip = tipText;
  return shown;
}
void FakeTrayShell::Delete() {
  m_log.Add("TrayDelete");
  shown = false;
}
std::unique_ptr<IPopupMenu> FakeTrayShell::LoadPopupMenu(std::uint32_t menuId) {
  m_log.Add("LoadMenu(" + N(menuId) + ")");
  // Only menu id 130 loads, and only while menuLoads is set. Every other request yields null.
  if (!menuLoads || menuId != 130) return nullptr;
  return std::make_unique<FakePopupMenu>(m_log);
}
Point FakeTrayShell::GetCursorPos() {
  m_log.Add("GetCursorPos");
  return cursor;
}
void FakeTrayShell::SetForegroundWindow() { m_log.Add("SetForegroundWindow"); }
void FakeTrayShell::TrackPopupMenu(IPopupMenu& menu, Point at) {
  m_log.Add("TrackPopupMenu(" + std::to_string(at.x) + "," + std::to_string(at.y) + ")");
  // The cast requires the menu to have come from LoadPopupMenu. Its items and default are copied
  // so tests can check the menu as it was shown.
  auto& fake = static_cast<FakePopupMenu&>(menu);
  lastMenu = fake.items;
  lastMenuDefault = fake.defaultItem;
}
void FakeTrayShell::PostNullMessage() { m_log.Add("PostMessage(WM_NULL)"); }
void FakeTrayShell::PostCommand(std::uint32_t commandId) {
  m_log.Add("PostCommand(" + N(commandId) + ")");
  postedCommands.push_back(commandId);
}
void FakeTrayShell::HideToTray() { m_log.Add("HideToTray"); }
void FakeTrayShell::ShowFromTray() { m_log.Add("ShowFromTray"); }

// ---- serial ----
ErrorCode FakeSerialChannel::Open(const Text& port, std::uint32_t messageId, std::intptr_t lParam,
                                  std::uint32_t inQueue, std::uint32_t outQueue) {
  m_log.Add("SerialOpen(" + Utf8(port) + "," + N(messageId) + "," + N(lParam) + "," + N(inQueue) +
            "," + N(outQueue) + ")");
  // A second open fails and leaves the current port as it is.
  if (m_open) return kErrorAlreadyInitialized;
  // A failure listed for this exact port takes precedence. An entry under "*" fails every other
  // port.
  auto failure = openFailures.find(port);
  if (failure == openFailures.end()) failure = openFailures.find(u"*");
  if (failure != openFailures.end()) return failure->second;
  m_open = true;
  openPort = port;
  return kErrorSuccess;
}
ErrorCode FakeSerialChannel::SetLineFormat(std::uint32_t baud, std::uint8_t dataBits,
                                           std::uint8_t parity, std::uint8_t stopBits) {
  m_log.Add("SetLineFormat(" + N(baud) + "," + N(dataBits) + "," + N(parity) + "," + N(stopBits) +
            ")");
  // Format and flow-control settings succeed only while the port is open.
  return m_open ? kErrorSuccess : kErrorInvalidHandle;
}
ErrorCode FakeSerialChannel::SetFlowControl(std::uint32_t handshake) {
  m_log.Add("SetFlowControl(" + N(handshake) + ")");
  return m_open ? kErrorSuccess : kErrorInvalidHandle;
}
ErrorCode FakeSerialChannel::Read(std::uint8_t* buffer, std::uint32_t len, std::uint32_t& read,
                                  std::uint32_t timeoutMs) {
  read = 0;
  if (logReads) m_log.Add("Read(" + N(len) + "," + N(timeoutMs) + ")");
  if (!m_open) return kErrorInvalidHandle;
  // Hands out up to len queued bytes and ignores the timeout. An empty queue returns success with
  // 0 bytes read.
  while (read < len && !rx.empty()) {
    buffer[read++] = rx.front();
    rx.pop_front();
  }
  return kErrorSuccess;
}
ErrorCode FakeSerialChannel::Purge() {
  m_log.Add("Purge");
  if (!m_open) return kErrorInvalidHandle;
  rx.clear();
  return kErrorSuccess;
}
ErrorCode FakeSerialChannel::Close() {
  m_log.Add("SerialClose");
  // Close succeeds even when the port was not open.
  m_open = false;
  return kErrorSuccess;
}

// ---- registry ----
ErrorCode FakeRegistry::OpenKey(const Text& subKey, std::uint32_t access, RegHandle& key) {
  m_log.Add("RegOpenKey(" + Utf8(subKey) + "," + N(access) + ")");
  key = 0;
  // The checks run in this order: forced failure, unknown path, then access beyond grantedAccess.
  // Example: grantedAccess 0x0001 and a request for 0x0003 give access denied.
  if (openFailure != kErrorSuccess) return openFailure;
  if (keys.count(subKey) == 0) return kErrorFileNotFound;
  if ((access & ~grantedAccess) != 0) return kErrorAccessDenied;
  // Each successful open gets a new handle from m_next, so opening the same key twice yields two
  // handles.
  key = m_next++;
  m_open[key] = OpenKeyInfo{subKey, access};
  return kErrorSuccess;
}
ErrorCode FakeRegistry::CreateKey(const Text& subKey, std::uint32_t access, RegHandle& key) {
  m_log.Add("RegCreateKey(" + Utf8(subKey) + "," + N(access) + ")");
  key = 0;
  if (createFailure != kErrorSuccess) return createFailure;
  if ((access & ~grantedAccess) != 0) return kErrorAccessDenied;
  // Creates an empty key when the path is missing and keeps an existing key's values intact.
  keys[subKey];
  key = m_next++;
  m_open[key] = OpenKeyInfo{subKey, access};
  return kErrorSuccess;
}
ErrorCode FakeRegistry::QueryValue(RegHandle key, const Text& name, std::uint32_t& type,
                                   std::uint8_t* data, std::uint32_t& size) {
  m_log.Add("RegQueryValue(" + Utf8(name) + "," + N(size) + ")");
  auto open = m_open.find(key);
  if (open == m_open.end()) return kErrorInvalidHandle;
  auto& values = keys[open->second.path];
  auto it = values.find(name);
  if (it == values.end()) return kErrorFileNotFound;
  type = it->second.type;
  const auto needed = static_cast<std::uint32_t>(it->second.bytes.size());
  // Follows the registry's size protocol. Null data only reports the needed size. Example: an
  // 8-byte value asked for with size 4 returns kErrorMoreData and sets size to 8; otherwise size
  // becomes the number of bytes copied.
  if (data == nullptr) {
    size = needed;
    return kErrorSuccess;
  }
  if (needed > size) {
    size = needed;
    return kErrorMoreData;
  }
  if (needed) std::memcpy(data, it->second.bytes.data(), needed);
  size = needed;
  return kErrorSuccess;
}
ErrorCode FakeRegistry::SetValue(RegHandle key, const Text& name, std::uint32_t type,
                                 const std::uint8_t* data, std::uint32_t size) {
  m_log.Add("RegSetValue(" + Utf8(name) + "," + N(type) + "," + N(size) + ")");
  auto open = m_open.find(key);
  if (open == m_open.end()) return kErrorInvalidHandle;
  // Writing depends on the access the handle was opened with, not on grantedAccess. A read-only
  // handle is refused here.
  constexpr std::uint32_t kKeySetValue = 0x0002;
  if ((open->second.access & kKeySetValue) == 0) return kErrorAccessDenied;
  // Replaces any earlier value of that name, type included.
  keys[open->second.path][name] = Value{type, std::vector<std::uint8_t>(data, data + size)};
  return kErrorSuccess;
}
ErrorCode FakeRegistry::CloseKey(RegHandle key) {
  m_log.Add("RegCloseKey");
  // Closing an unknown handle, or closing one twice, reports an invalid handle. openHandles lets
  // tests see which handles stay open.
  return m_open.erase(key) ? kErrorSuccess : kErrorInvalidHandle;
}
std::vector<RegHandle> FakeRegistry::openHandles() const {
  std::vector<RegHandle> out;
  for (const auto& [handle, path] : m_open) out.push_back(handle);
  return out;
}
void FakeRegistry::SetString(const Text& key, const Text& name, const Text& value, std::uint32_t type) {
  std::vector<std::uint8_t> bytes;
  // Stores UTF-16 code units low byte first, followed by a two-byte terminator. Example: u"A"
  // becomes 41 00 00 00.
  for (char16_t c : value) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  keys[key][name] = Value{type, bytes};
}
void FakeRegistry::SetDword(const Text& key, const Text& name, std::uint32_t value, std::uint32_t type) {
  // Stores the DWORD little-endian. Example: 0x12345678 becomes 78 56 34 12.
  keys[key][name] = Value{type,
                          {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                           static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)}};
}
void FakeRegistry::SetRaw(const Text& key, const Text& name, std::uint32_t type,
                          std::vector<std::uint8_t> bytes) {
  // Stores the bytes as given, with no terminator or size check.
  keys[key][name] = Value{type, std::move(bytes)};
}

// ---- guard ----
bool FakeNamedObjects::Exists(const Text& name) {
  m_log.Add("NamedExists(" + Utf8(name) + ")");
  return objects.count(name) != 0;
}
bool FakeNamedObjects::Create(const Text& name, std::uint32_t mainWindowHandle) {
  m_log.Add("NamedCreate(" + Utf8(name) + "," + N(mainWindowHandle) + ")");
  // When createSucceeds is false, objects stays unchanged, so a later Exists still returns false.
  if (!createSucceeds) return false;
  objects[name] = mainWindowHandle;
  return true;
}

// ---- shutdown ----
bool FakeShutdown::LookupShutdownPrivilege(Luid& luid) {
  m_log.Add("LookupPrivilegeValue(SeShutdownPrivilege)");
  if (!lookupSucceeds) return false;
  // Hands out a fixed LUID, whose low part then shows up in the EnableShutdownPrivilege log line.
  luid = Luid{19, 0};
  return true;
}
bool FakeShutdown::EnableShutdownPrivilege(const Luid& luid) {
  m_log.Add("EnableShutdownPrivilege(" + N(luid.lowPart) + ")");
  return enableSucceeds;
}
bool FakeShutdown::InitiateSystemShutdown(const Text& message, std::uint32_t timeoutSeconds,
                                          bool forceAppsClosed, bool rebootAfterShutdown) {
  m_log.Add("InitiateSystemShutdown(" + Utf8(message) + "," + N(timeoutSeconds) + "," +
            B(forceAppsClosed) + "," + B(rebootAfterShutdown) + ")");
  // requests, like aborts below, counts every call, whether or not the call reports success.
  ++requests;
  return initiateSucceeds;
}
bool FakeShutdown::AbortSystemShutdown() {
  m_log.Add("AbortSystemShutdown");
  ++aborts;
  return abortSucceeds;
}

// ---- controls ----
void FakeControls::SetIcon(bool bigIcon, std::uint32_t iconId) {
  m_log.Add(std::string("SetIcon(") + (bigIcon ? "big" : "small") + "," + N(iconId) + ")");
}
void FakeControls::HideWindow() { m_log.Add("ShowWindow(SW_HIDE)"); }
void FakeControls::SetWindowText(const Text& text) {
  m_log.Add("SetWindowText(" + Utf8(text) + ")");
  windowText = text;
}
void FakeControls::SetDlgItemText(int controlId, const Text& text) {
  m_log.Add("SetDlgItemText(" + std::to_string(controlId) + "," + Utf8(text) + ")");
  itemTexts[controlId] = text;
}
void FakeControls::ShowDlgItem(int controlId, bool show) {
  m_log.Add("ShowDlgItem(" + std::to_string(controlId) + "," + B(show) + ")");
}
void FakeControls::EndDialog(int result) {
  m_log.Add("EndDialog(" + std::to_string(result) + ")");
  ended = true;
}
void FakeControls::TrackMouseLeave() { m_log.Add("TrackMouseEvent(TME_LEAVE)"); }
int FakeControls::ListAddString(const Text& text) {
  m_log.Add("LB_ADDSTRING(" + Utf8(text) + ")");
  listItems.push_back(text);
  // Returns the zero-based index of the new item, like LB_ADDSTRING.
  return static_cast<int>(listItems.size()) - 1;
}
void FakeControls::ListSetTopIndex(int index) {
  m_log.Add("LB_SETTOPINDEX(" + std::to_string(index) + ")");
  // An index outside the list is ignored and leaves topIndex as it was.
  if (index >= 0 && index < static_cast<int>(listItems.size())) topIndex = index;
}
int FakeControls::ListGetTopIndex() {
  m_log.Add("LB_GETTOPINDEX");
  return topIndex;
}
Text FakeControls::ListGetText(int index) {
  m_log.Add("LB_GETTEXT(" + std::to_string(index) + ")");
  // An index outside the list gives empty text.
  if (index < 0 || index >= static_cast<int>(listItems.size())) return Text();
  return listItems[static_cast<std::size_t>(index)];
}
void FakeControls::PickerSetTime(const SystemTime& time) {
  // Only minutes and seconds appear in the log line, although the hour is checked as well.
  m_log.Add("DTM_SETSYSTEMTIME(" + N(time.wMinute) + ":" + N(time.wSecond) + ")");
  // The picker shows hours 0-23, minutes and seconds 0-59; it refuses more.
  if (time.wHour < 24 && time.wMinute < 60 && time.wSecond < 60) picker = time;
}
bool FakeControls::PickerGetTime(SystemTime& time) {
  m_log.Add("DTM_GETSYSTEMTIME");
  time = picker;
  return true;
}
void FakeControls::PickerSetFormat(const Text& format) {
  m_log.Add("DTM_SETFORMAT(" + Utf8(format) + ")");
}
void FakeControls::SetCheck(int state) {
  m_log.Add("BM_SETCHECK(" + std::to_string(state) + ")");
  check = state;
}
int FakeControls::GetCheck() {
  m_log.Add("BM_GETCHECK");
  return check;
}
void FakeControls::SetUpHelpButton(int controlId, const HelpButtonLook& look) {
  m_log.Add("SetUpHelpButton(" + std::to_string(controlId) + ",bmp" + N(look.bitmapId) + ",off" +
            std::to_string(look.pressedOffset.x) + "x" + std::to_string(look.pressedOffset.y) +
            ",flat" + B(look.flatHyperlinkLook) + ",focus" + std::to_string(look.focusRectSize.x) +
            "x" + std::to_string(look.focusRectSize.y) + ",cur" + N(look.cursorId) + ")");
}
int FakeControls::MessageBox(const Text& text, std::uint32_t type) {
  m_log.Add("MessageBox(" + Utf8(text) + "," + N(type) + ")");
  return 1;
}
int FakeControls::RunAboutBox(CAboutDlg& about) {
  // Logs the dialog's title and version, then runs the onAbout hook, so a test can act on the open
  // box.
  m_log.Add("RunAboutBox(" + Utf8(about.m_strTitle) + "," + Utf8(about.m_strVersion) + ")");
  if (onAbout) onAbout(about);
  return 1;
}

// ---- tips ----
bool FakeTipControl::Create() {
  m_log.Add("TipCreate");
  return true;
}
void FakeTipControl::SetMaxWidth(int pixels) { m_log.Add("TipSetMaxWidth(" + std::to_string(pixels) + ")"); }
bool FakeTipControl::AddTool(int controlId) {
  m_log.Add("TipAddTool(" + std::to_string(controlId) + ")");
  return true;
}
void FakeTipControl::SetDisplayTime(std::uint32_t ms) {
  m_log.Add("TipSetDisplayTime(" + N(ms) + ")");
  displayTime = ms;
}
void FakeTipControl::SetInitialDelay(std::uint32_t ms) {
  m_log.Add("TipSetInitialDelay(" + N(ms) + ")");
  initialDelay = ms;
}
void FakeTipControl::SetActive(bool active) { m_log.Add("TipSetActive(" + B(active) + ")"); }
void FakeTipControl::RelayEvent(const WindowMessage& message) {
  m_log.Add("TipRelay(" + N(message.message) + ")");
}

// ---- about ----
void FakeAboutWindow::SetIcon(int controlId, std::uint32_t iconId) {
  m_log.Add("STM_SETICON(" + std::to_string(controlId) + "," + N(iconId) + ")");
}
void FakeAboutWindow::SetWindowText(const Text& text) {
  m_log.Add("AboutSetWindowText(" + Utf8(text) + ")");
  title = text;
}
void FakeAboutWindow::SetDlgItemText(int controlId, const Text& text) {
  m_log.Add("AboutSetDlgItemText(" + std::to_string(controlId) + "," + Utf8(text) + ")");
  // The text is stored in version whatever the control id is.
  version = text;
}

std::vector<std::uint8_t> Telegram(std::uint8_t byte0, char16_t start, char16_t end) {
  // Starts from 24 zero bytes and puts 0xE4 at positions 0 and 22, the start marker at 1, byte0 at
  // 2 and the end marker at 23. Only the low byte of each marker is kept.
  std::vector<std::uint8_t> t(24, 0);
  t[0] = 0xE4;
  t[1] = static_cast<std::uint8_t>(start);
  t[2] = byte0;
  t[22] = 0xE4;
  t[23] = static_cast<std::uint8_t>(end);
  return t;
}

}  // namespace veltora::test
