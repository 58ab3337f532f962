/*
 * Runs the UPS dialog core without a desktop, on the message loop of a service host window. The
 * constructor wires the adapters together, and Run starts the application, whose dialog lives
 * until Stop ends it. While it runs, the host calls back into Initialised, AfterSerial, OnControl
 * and RetryPort, and the shutdown adapter calls OnScheduled and OnAborted. m_ownDeadline and the
 * flags m_scheduledNow and m_cancelledNow pass state from those callbacks to AfterSerial, so each
 * power event is reported once. The requested power-off is also kept in m_record, so a restarted
 * service can adopt it.
 */
#include "programs/veltora-service/veltora_service.h"

#include <cstdio>

#include "app/veltora_app.h"
#include "app/veltora_dlg.h"
#include "settings/reg_key_holder.h"
#include "ups/telegram_decoder.h"
#include "veltora_events.h"

namespace veltora::win32 {

namespace {

std::wstring Wide(const Text& text) { return std::wstring(W(text)); }

// Why the settings key cannot be taken on a reload; empty when it can.
std::wstring UnreadableSettings() {
  // Checks the three settings the reload reads and returns the first problem it finds. A value
  // that is missing is fine, and REG_EXPAND_SZ counts as a string; for example, a shutdown time
  // stored as REG_SZ gives "HKLM\...\<value>: not a REG_DWORD".
  HKEY key = nullptr;
  const std::wstring path = L"HKLM\\" + Wide(kSettingsKeyPath);
  const LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, W(kSettingsKeyPath), 0, KEY_READ, &key);
  if (opened != ERROR_SUCCESS) return path + L": " + ErrorText(static_cast<DWORD>(opened));
  std::wstring why;
  const struct {
    const char16_t* name;
    DWORD type;
    const wchar_t* typeName;
  } values[] = {{kValueComPort, REG_SZ, L"REG_SZ"},
                {kValueShutdownTime, REG_DWORD, L"REG_DWORD"},
                {kValueShutdownStop, REG_DWORD, L"REG_DWORD"}};
  for (const auto& value : values) {
    DWORD type = 0;
    // A null data buffer asks only for the type and whether the value exists.
    const LSTATUS status = RegQueryValueExW(key, W(value.name), nullptr, &type, nullptr, nullptr);
    if (status == ERROR_FILE_NOT_FOUND) continue;
    const bool fits = type == value.type || (value.type == REG_SZ && type == REG_EXPAND_SZ);
    if (status != ERROR_SUCCESS || !fits) {
      why = path + L"\\" + Wide(value.name) + L": " +
            (status != ERROR_SUCCESS ? ErrorText(static_cast<DWORD>(status))
                                     : std::wstring(L"not a ") + value.typeName);
      break;
    }
  }
  RegCloseKey(key);
  return why;
}

}  // namespace

// The members are built in their declaration order, so m_ports gets m_sink and m_registry, and
// m_channel gets m_ports and m_log, only after those exist. Every lambda captures this and runs
// only while Run is active.
VeltoraService::VeltoraService(HINSTANCE instance, ServiceStatus& status, EventLog::Mirror mirror)
    : m_status(status),
      m_context(instance),
      m_log(kServiceName, std::move(mirror)),
      m_tray(m_log),
      m_timers(m_context),
      m_sink(m_context),
      m_ports(m_sink, m_registry),
      m_channel(m_ports.Channel(), m_log),
      m_shutdown(m_system,
                 ShutdownEvents{
                     [this](std::uint64_t deadline, std::uint32_t delay) { OnScheduled(deadline, delay); },
                     [this](DWORD error) {
                       m_log.Report(MSG_POWEROFF_REFUSED, {ErrorText(error), Number(error)});
                     },
                     [this] { m_log.Report(MSG_POWEROFF_ACCEPTED_AGAIN); },
                     [this](bool ok, DWORD error) { OnAborted(ok, error); }}),
      m_controls([this](int result) { m_host.EndModal(result); }),
      m_host(m_context,
             ServiceHostHooks{[this](CVeltoraDlg* dialog) { m_dialog = dialog; },
                              [this](CVeltoraDlg& dialog) { Initialised(dialog); },
                              [this](std::uintptr_t, std::intptr_t) { AfterSerial(); },
                              [this](DWORD control) { OnControl(control); },
                              [this](UINT_PTR) { RetryPort(); },
                              [this](const Text& text) {
                                std::fwprintf(stderr, L"VeltoraService: %ls\n", W(text));
                              },
                              [this] {
                                // When the dialog goes away, the retry timer stops and m_dialog is
                                // cleared, so RetryPort, Reload and AfterSerial return early.
                                KillTimer(m_host.Window(), kPortRetryTimer);
                                m_dialog = nullptr;
                              }}) {}

DWORD VeltoraService::Run() {
  // The start stays pending through window creation and the application's start; Running is
  // reported only in Initialised.
  m_status.StartPending(15000);
  if (!m_host.Create()) {
    const DWORD error = GetLastError();
    std::fwprintf(stderr, L"VeltoraService: cannot create its message window: %ls\n",
                  ErrorText(error).c_str());
    return 1;
  }
  // Controls are forwarded only while the application runs; after InitInstance returns, the
  // forward is cleared so no control reaches a dead dialog.
  SetServiceControlForward([this](DWORD control) { Control(control); });
  const DialogServices services{m_timers, m_clock,    m_tray,     m_channel, m_registry,
                                m_guard,  m_shutdown, m_controls, m_tips};
  CVeltoraApp application(m_host, services);
  application.InitInstance();
  SetServiceControlForward(nullptr);
  return 0;
}

// Hands the control to the host; OnControl handles it later through the host's hook.
void VeltoraService::Control(DWORD control) { m_host.PostControl(control); }

// Running is reported last, once the settings have been logged, the port retry armed and any
// recorded power-off adopted.
void VeltoraService::Initialised(CVeltoraDlg& dialog) {
  ReportSettings(L"read", m_channel.Port(), dialog);
  RetryPortWhileClosed();
  AdoptRecordedPowerOff(dialog);
  m_status.Running();
}

void VeltoraService::OnControl(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_PARAMCHANGE:
      Reload();
      break;
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      Stop(control);
      break;
    default:
      break;
  }
}

void VeltoraService::ReportSettings(const wchar_t* what, const Text& port,
                                    const CVeltoraDlg& dialog) {
  m_log.Report(MSG_SETTINGS, {what, Wide(port), Number(dialog.m_nShutdownTime),
                              dialog.m_bShutdownStop != 0 ? L"cancels it" : L"does not cancel it"});
}

// SetTimer with an id already in use replaces that timer, so repeated calls never stack retries.
void VeltoraService::RetryPortWhileClosed() {
  if (m_channel.IsOpen())
    KillTimer(m_host.Window(), kPortRetryTimer);
  else
    ::SetTimer(m_host.Window(), kPortRetryTimer, kPortRetryMs, nullptr);
}

// Closes first so a half-open port is released; when the port still fails to open, the timer keeps
// firing every kPortRetryMs.
void VeltoraService::RetryPort() {
  if (m_dialog == nullptr || m_channel.IsOpen()) {
    KillTimer(m_host.Window(), kPortRetryTimer);
    return;
  }
  CVeltoraDlg& dialog = *m_dialog;
  dialog.m_serial.Close();
  if (dialog.OpenPort(m_channel.Port()) != kErrorSuccess) return;
  KillTimer(m_host.Window(), kPortRetryTimer);
  dialog.ShowPortOpened(true);
}

void VeltoraService::Reload() {
  if (m_dialog == nullptr) return;
  CVeltoraDlg& dialog = *m_dialog;
  // Wrongly typed values keep the current settings untouched, since this check runs before
  // LoadSettings changes the dialog.
  if (const std::wstring why = UnreadableSettings(); !why.empty()) {
    m_log.Report(MSG_SETTINGS_KEPT, {why});
    return;
  }
  const Text oldPort = m_channel.Port();
  Text newPort;
  dialog.LoadSettings(newPort);
  // A changed port is closed and the new one opened; one that would not
  // open before is tried again at once. A nut:// port is opened again every
  // time: its address may have changed.
  const bool reopen = newPort != oldPort || !m_channel.IsOpen() ||
                      Wide(newPort).rfind(L"nut://", 0) == 0;
  // For example, an unchanged COM port that is open is reported but not reopened.
  ReportSettings(L"reloaded", newPort, dialog);
  if (reopen) {
    dialog.m_serial.Close();
    // Clears the channel's one-time failure report so that a failure of the new port is reported
    // again.
    m_channel.ForgetFailure();
    const bool opened = dialog.OpenPort(newPort) == kErrorSuccess;
    dialog.ShowPortOpened(opened);
  }
  RetryPortWhileClosed();
}

// Stopping never cancels a requested power-off, and the record is kept, so the next start adopts
// it.
void VeltoraService::Stop(DWORD control) {
  std::wstring pending;
  if (m_ownDeadline != 0)
    pending = L" The power-off at " + LocalTimeText(m_ownDeadline) + L" stays pending.";
  m_log.Report(MSG_SERVICE_STOPPED,
               {control == SERVICE_CONTROL_SHUTDOWN ? L"Windows shuts down" : L"stop requested",
                pending});
  // As the tray's exit command: the dialog ends and releases the port.
  if (m_dialog != nullptr)
    m_dialog->OnOK();
  else
    m_host.EndModal(0);
}

void VeltoraService::AdoptRecordedPowerOff(CVeltoraDlg& dialog) {
  PowerOffTimes recorded;
  if (!m_record.Read(recorded)) return;
  // Judged from the wall clock and the boot time that OnScheduled recorded; a record that is no
  // longer pending is deleted.
  if (StillPending(recorded, WallClockNow(), BootTime())) {
    // Battery telegrams must not ask again (a second request is refused
    // while one is pending), and mains calls it off when allowed.
    dialog.m_bShutdownInitiated = 1;
    m_ownDeadline = recorded.deadline;
    m_log.Report(MSG_POWEROFF_ADOPTED, {LocalTimeText(recorded.deadline)});
  } else {
    m_record.Remove();
  }
}

// The power events the shutdown adapter cannot tell: battery while a
// power-off is pending already, and mains with nothing to cancel or with a
// power-off that stays.
void VeltoraService::AfterSerial() {
  // A serial event that brought no new telegram changes nothing.
  if (m_dialog == nullptr || m_tray.Telegrams() == m_telegrams) return;
  m_telegrams = m_tray.Telegrams();
  const CVeltoraDlg& dialog = *m_dialog;
  const bool battery = (dialog.m_abTelegram[0] & BATTERY_FLAG) != 0;
  // The first telegram always counts as a change.
  const bool changed = !m_sawTelegram || battery != m_lastOnBattery;
  const bool pending = dialog.m_bShutdownInitiated != 0;
  // A power-off scheduled by this same telegram was already reported by OnScheduled together with
  // its delay.
  if (changed && battery && pending && !m_scheduledNow && m_ownDeadline != 0) {
    const std::uint64_t now = WallClockNow();
    // The division turns clock ticks into whole seconds, for example 3,000,000,000 ticks into 300;
    // a deadline already past gives 0.
    const std::uint64_t left = m_ownDeadline > now ? (m_ownDeadline - now) / 10000000u : 0;
    m_log.Report(MSG_ON_BATTERY, {LocalTimeText(m_ownDeadline), Number(left)});
  } else if (changed && !battery && m_sawTelegram && !m_cancelledNow) {
    if (pending && m_ownDeadline != 0)
      m_log.Report(MSG_MAINS_KEPT, {LocalTimeText(m_ownDeadline)});
    else if (!pending)
      m_log.Report(MSG_MAINS_BACK);
  }
  m_sawTelegram = true;
  m_lastOnBattery = battery;
  // Both flags cover only the telegram during which they were set.
  m_scheduledNow = false;
  m_cancelledNow = false;
}

void VeltoraService::OnScheduled(std::uint64_t deadline, std::uint32_t delaySeconds) {
  m_scheduledNow = true;
  m_ownDeadline = deadline;
  // Storing the boot time with the deadline lets a restart judge whether the power-off is still
  // pending.
  m_record.Write(PowerOffTimes{deadline, BootTime()});
  m_log.Report(MSG_ON_BATTERY, {LocalTimeText(deadline), Number(delaySeconds)});
}

void VeltoraService::OnAborted(bool ok, DWORD error) {
  m_cancelledNow = true;
  // Cleared even when the abort failed, so no later event reports this deadline again.
  m_ownDeadline = 0;
  m_record.Remove();
  if (ok)
    m_log.Report(MSG_MAINS_CANCELLED);
  else
    m_log.Report(MSG_ABORT_FAILED, {ErrorText(error), Number(error)});
}

}  // namespace veltora::win32
