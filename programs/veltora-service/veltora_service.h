// VeltoraService: the core's protection as a Windows service. The core's
// dialog runs on a message-only window's loop, the Event Log is its tray, the
// settings are the tray program's registry key, re-read on PARAMCHANGE.
#pragma once

#include <cstdint>
#include <string>

#include "app/headless_controls.h"
#include "app/win32/win32_service_control.h"
#include "app/win32/win32_service_host.h"
#include "app/win32/win32_timers.h"
#include "serial/win32/win32_port_channel.h"
#include "settings/win32/win32_registry.h"
#include "tray/eventlog/event_log.h"
#include "tray/eventlog/event_log_tray_shell.h"
#include "tray/eventlog/reporting_channel.h"
#include "ups/win32/power_off_record.h"
#include "ups/win32/reporting_shutdown.h"
#include "ups/win32/win32_shutdown.h"

namespace veltora::win32 {

inline constexpr wchar_t kServiceName[] = L"VeltoraService";

class VeltoraService {
 public:
  // status: the control manager's (or a console run's, which reports
  // nothing); mirror: where each event also goes (stderr of a console run).
  VeltoraService(HINSTANCE instance, ServiceStatus& status, EventLog::Mirror mirror);
  // The exit code: 0 after STOP or SHUTDOWN, non-zero when it could not run.
  DWORD Run();
  // From any thread: as the control manager's controls.
  void Control(DWORD control);

 private:
  void Initialised(CVeltoraDlg& dialog);
  void OnControl(DWORD control);
  void Reload();
  void Stop(DWORD control);
  void AfterSerial();
  void RetryPort();
  void RetryPortWhileClosed();
  void ReportSettings(const wchar_t* what, const Text& port, const CVeltoraDlg& dialog);
  void AdoptRecordedPowerOff(CVeltoraDlg& dialog);
  void OnScheduled(std::uint64_t deadline, std::uint32_t delaySeconds);
  void OnAborted(bool ok, DWORD error);

  ServiceStatus& m_status;
  WindowContext m_context;
  EventLog m_log;
  EventLogTrayShell m_tray;
  Win32Timers m_timers;
  Win32Clock m_clock;
  WindowSerialSink m_sink;
  Win32Registry m_registry;
  Win32PortChannel m_ports;
  ReportingChannel m_channel;
  NoInstanceGuard m_guard;
  Win32Shutdown m_system;
  PowerOffRecord m_record;
  ReportingShutdown m_shutdown;
  HeadlessDialogControls m_controls;
  HeadlessTipControl m_tips;
  Win32ServiceHost m_host;
  CVeltoraDlg* m_dialog = nullptr;

  // A port that would not open (a USB adapter plugged in after boot) is
  // tried again every kPortRetryMs; the channel reports its failure once.
  static constexpr UINT_PTR kPortRetryTimer = Win32ServiceHost::kServiceTimerBase;
  static constexpr UINT kPortRetryMs = 10000;

  std::uint64_t m_ownDeadline = 0;  // the power-off this service asked for, 0: none
  bool m_scheduledNow = false;
  bool m_cancelledNow = false;
  bool m_lastOnBattery = false;
  bool m_sawTelegram = false;
  std::uint64_t m_telegrams = 0;
};

}  // namespace veltora::win32
