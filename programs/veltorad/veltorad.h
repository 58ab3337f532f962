// veltorad: the core's protection as a system service. One sd-event loop,
// the core's dialog run headless, the journal tray for the state lines, the
// logind adapter on sd-bus, the settings file re-read on SIGHUP.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/linux/monotonic_clock.h"
#include "base/linux/utc_system_clock.h"
#include "app/headless/headless_platform.h"
#include "programs/veltorad/schedule_record.h"
#include "app/headless/service_state.h"
#include "programs/veltorad/unit_hooks.h"
#include "app/headless/sd_event_line_watcher.h"
#include "app/headless/sd_event_loop.h"
#include "app/headless/sd_event_serial_sink.h"
#include "app/headless/sd_event_timers.h"
#include "app/veltora_app.h"
#include "serial/linux/port_channel.h"
#include "settings/linux/reg_file_registry.h"
#include "tray/journal/journal_tray_shell.h"
#include "ups/linux/logind_shutdown.h"

namespace veltora {

struct ServiceOptions {
  bool dryRun = false;
};

class Veltorad {
 public:
  explicit Veltorad(const ServiceOptions& options);
  // The exit status: 0 after SIGTERM or SIGINT, 1 when the loop could not run.
  int Run();

 private:
  // Called on the loop.
  void Initialised(CVeltoraDlg& dialog);
  // Until a port is chosen (the settings hold none, as after installing) the
  // service opens nothing: a ttyS may be the serial console. False when it
  // was told to stop meanwhile, or the loop failed (m_idleError).
  bool WaitForPort();
  bool PortChosen();
  void ReadDryRun();
  void Reload();
  void Terminate(int signo);
  void DeliverSerial(std::uintptr_t wParam, std::intptr_t lParam);
  void AfterTelegrams();
  std::string Status() const;
  ServiceState CurrentState() const;
  // Writes the state file and STATUS= when the state changed.
  void Publish();
  void LogSettings(const std::string& what, const CVeltoraDlg& dialog) const;

  void LogPortOpened(const Text& portName, bool opened);
  void RetryPortWhileClosed();
  void RetryPort();
  void OnScheduled(std::uint64_t whenUsec, std::uint32_t delaySeconds);
  void OnCancelled(bool wasPending);
  std::string Describe(const std::string& what, std::uint64_t usec) const;
  std::optional<std::string> ResolvePort(const Text& name) const;

  ServiceOptions m_options;
  std::string m_hivePath;
  SdEventLoop m_loop;
  CVeltoraDlg* m_dialog = nullptr;

  std::map<Text, std::string> m_portMap;  // the Ports key, re-read on reload
  MonotonicClock m_monotonic;
  UtcSystemClock m_clock;
  // The dialog's pulse and link watchdog only change the journal when the
  // link comes or goes, so they wait for the loop's next wake-up rather than
  // cause one (SdEventWindowTimers::kSlackUntilNextWakeUpUsec): at a telegram
  // a second the pulse always ends at the next telegram's wake-up, one
  // wake-up a telegram. A lost link is logged at most 5.2 s + the slack after
  // the last telegram.
  SdEventWindowTimers m_timers;
  // The serial line is watched by the loop and notifies on it; a nut://
  // port's worker posts through the eventfd sink.
  SdEventLineWatcher m_lineWatcher;
  DirectSerialNotifySink m_lineSink;
  SdEventSerialNotifySink m_sink;
  // The registry it reads the Ports key from is only used once opened.
  LinuxPortChannel m_ports;
  RegFileRegistry m_registry;
  NoInstanceGuard m_guard;
  JournalTrayShell m_tray;
  ScheduleRecord m_record;
  LogindShutdown m_shutdown;
  HeadlessDialogControls m_controls;
  HeadlessTipControl m_tips;
  HeadlessAppPlatform m_platform;
  // A port that would not open (a USB adapter plugged in after boot) is
  // tried again every kPortRetryMs; its failure is logged once a minute.
  static constexpr std::uint32_t kPortRetryMs = 10000;
  SdEventWindowTimers m_portRetry;
  RepeatedFailureLog m_openFailures;
  UnitHooks m_hooks;

  Text m_portName;
  bool m_scheduledNow = false;   // a power-off was scheduled by the telegrams just read
  bool m_cancelledNow = false;   // ... or called off
  bool m_lastOnBattery = false;  // what the last telegram said
  bool m_sawTelegram = false;
  bool m_waitingForPort = false;  // no port chosen yet: only signals are watched
  bool m_stopWhileWaiting = false;
  bool m_idleError = false;
  bool m_portChosenOnReload = false;
  std::string m_stateFolder;     // $RUNTIME_DIRECTORY; empty: no state file
  ServiceState m_published;      // what was last written
  bool m_stateWriteFailed = false;
  Text m_lastTip;
  bool m_initialised = false;
};

}  // namespace veltora
