#include "programs/veltorad/veltorad.h"

#include <signal.h>
#include <unistd.h>
#include <systemd/sd-event.h>
#include <systemd/sd-journal.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/utf8.h"
#include "programs/veltorad/message_ids.h"
#include "tray/tip_change.h"
#include "serial/linux/nut_password_file.h"
#include "serial/linux/port_names.h"
#include "settings/reg_key_holder.h"
#include "settings/setting_values.h"
#include "ui/text_table.h"

namespace veltora {

namespace {

// Under the journal, a line of a listed kind goes with its MESSAGE_ID over
// the journal's own socket; every other line, and every line elsewhere, on
// stderr.
void Log(LogPriority priority, const std::string& line) {
  static const bool journal = JournalLog::StderrIsJournal();
  const char* id = MessageIdFor(line);
  if (journal && id != nullptr) {
    std::string oneLine = line;
    for (char& c : oneLine)
      if (c == '\n' || c == '\r') c = ' ';
    if (sd_journal_send("MESSAGE=%s", oneLine.c_str(), "MESSAGE_ID=%s", id, "PRIORITY=%d",
                        static_cast<int>(priority), "SYSLOG_IDENTIFIER=veltorad", nullptr) >= 0)
      return;
  }
  JournalLog::Write(priority, line);
}

// The adapters' own lines start with the tray program's name; the journal
// names the service already.
std::string WithoutProgramName(const std::string& line) {
  constexpr char kPrefix[] = "veltora: ";
  return line.rfind(kPrefix, 0) == 0 ? line.substr(sizeof kPrefix - 1) : line;
}

std::string LocalTime(std::uint64_t usec) { return LocalTimeText(usec); }

std::uint64_t NowUsec() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

std::string Utf8(const Text& text) { return LogText(text); }

Text LowerAscii(Text text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return text;
}

}  // namespace

Veltorad::Veltorad(const ServiceOptions& options)
    : m_options(options),
      m_hivePath(DefaultHivePath()),
      m_timers(m_loop.Event(),
               [this](std::uint32_t id) {
                 if (m_dialog != nullptr) m_dialog->OnTimer(id);
               },
               SdEventWindowTimers::kSlackUntilNextWakeUpUsec),
      m_lineWatcher(m_loop.Event()),
      m_lineSink([this](std::uintptr_t wParam, std::intptr_t lParam) { DeliverSerial(wParam, lParam); }),
      m_sink(m_loop.Event(),
             [this](std::uintptr_t wParam, std::intptr_t lParam) { DeliverSerial(wParam, lParam); }),
      // The dialog opens the port it read from the settings: its name is
      // what the channel asks to resolve.
      m_ports({m_lineWatcher, m_lineSink, m_sink},
              [this](const Text& name) {
                m_portName = name;
                return ResolvePort(name);
              },
              m_registry,
              [](const std::string& line) { Log(LogPriority::kWarning, line); }),
      // The service powers the machine off: it takes only root's file in
      // root's folder, whoever it runs as.
      m_registry(m_hivePath, HiveTrust::kRootOnly,
                 [](const std::string& line) { Log(LogPriority::kWarning, line); },
                 RegFileRegistry::WriteAccess::kNotSaid),
      m_tray([](LogPriority priority, const std::string& line) { Log(priority, line); }),
      m_record(ScheduleRecord::FolderFromEnvironment()),
      m_shutdown(
          options.dryRun,
          [](const std::string& line) { Log(LogPriority::kError, WithoutProgramName(line)); },
          LogindShutdown::Events{
              [this](const Text&, std::uint64_t when, std::uint32_t delay) { OnScheduled(when, delay); },
              [this](bool wasPending) { OnCancelled(wasPending); },
              [this](const ScheduledShutdown& foreign) {
                Log(LogPriority::kWarning,
                    "on battery: " + Describe("the power-off someone else scheduled", foreign.usec) +
                        " comes first and stays; none added");
              },
              [this](const ScheduledShutdown& foreign, bool restored) {
                m_record.Remove();
                m_cancelledNow = true;
                Log(LogPriority::kNotice,
                    "mains back: " + Describe("the power-off someone else scheduled", foreign.usec) +
                        (restored ? " is put back" : " stays pending"));
              },
              [](const std::string& line) { Log(LogPriority::kNotice, WithoutProgramName(line)); }},
          &m_monotonic),
      m_controls([this](int result) { m_platform.EndModal(result); }),
      m_platform(m_loop, HeadlessPlatformHooks{
                             [this](CVeltoraDlg* dialog) { m_dialog = dialog; },
                             [this](CVeltoraDlg& dialog) { Initialised(dialog); },
                             [this] {
                               m_timers.KillAll();
                               m_portRetry.KillAll();
                               m_dialog = nullptr;
                             }}),
      m_portRetry(m_loop.Event(), [this](std::uint32_t) { RetryPort(); }),
      m_openFailures(
          m_monotonic, [](const std::string& line) { Log(LogPriority::kError, line); },
          "serial port opened", [](const std::string& line) { Log(LogPriority::kNotice, line); }),
      m_hooks(m_loop.Event(), [](bool failed, const std::string& line) {
        Log(failed ? LogPriority::kWarning : LogPriority::kInfo, line);
      }) {
  m_stateFolder = ScheduleRecord::FolderFromEnvironment();
  // Link lost and back change only the tooltip, between telegrams.
  m_tray.SetObserver([this](std::uint32_t, const Text& tip) {
    if (tip != m_lastTip) {
      m_lastTip = tip;
      Publish();
    }
  });
  // The service's password: a file of the service's own user alone, beside
  // its settings.
  m_ports.SetNutPasswordFile(ServiceNutPasswordPath());
  m_ports.Serial().SetOpenFailureLog(
      [this](const std::string& line) { m_openFailures.Failed(WithoutProgramName(line)); });
}

void Veltorad::RetryPortWhileClosed() {
  if (m_ports.Channel().IsOpen()) {
    m_portRetry.KillTimer(1);
  } else if (!m_portRetry.IsRunning(1)) {
    m_portRetry.SetTimer(1, kPortRetryMs);
  }
}

void Veltorad::RetryPort() {
  if (m_dialog == nullptr || m_ports.Channel().IsOpen()) {
    m_portRetry.KillTimer(1);
    return;
  }
  CVeltoraDlg& dialog = *m_dialog;
  if (dialog.ReopenPort(m_portName) != kErrorSuccess) return;
  m_portRetry.KillTimer(1);
  dialog.ShowPortOpened(true);
  LogPortOpened(m_portName, true);
  Publish();
}

std::optional<std::string> Veltorad::ResolvePort(const Text& name) const {
  return MakePortResolver(m_portMap)(name);
}

std::string Veltorad::Describe(const std::string& what, std::uint64_t usec) const {
  return what + " at " + LocalTime(usec);
}

int Veltorad::Run() {
  if (m_loop.Error() < 0) {
    Log(LogPriority::kError, std::string("cannot create the event loop: ") + std::strerror(-m_loop.Error()));
    return 1;
  }
  if (m_sink.Error() < 0) {
    Log(LogPriority::kError, std::string("cannot watch the serial port: ") + std::strerror(-m_sink.Error()));
    return 1;
  }
  if (int rc = m_loop.WatchSignals([this](int signo) { Terminate(signo); }, [this] { Reload(); }); rc < 0) {
    Log(LogPriority::kError, std::string("cannot watch signals: ") + std::strerror(-rc));
    return 1;
  }
  if (int rc = m_loop.EnableWatchdog(); rc < 0)
    Log(LogPriority::kWarning, std::string("no watchdog keep-alives: ") + std::strerror(-rc));

  ReadDryRun();
  if (!PortChosen() && !WaitForPort()) return m_idleError ? 1 : 0;

  m_portMap = LoadPortMap(m_hivePath, HiveTrust::kRootOnly);
  const DialogServices services{m_timers,   m_clock,    m_tray,     m_ports.Channel(), m_registry,
                                m_guard,    m_shutdown, m_controls, m_tips};
  CVeltoraApp application(m_platform, services);
  application.InitInstance();
  if (m_platform.LoopResult() < 0) {
    Log(LogPriority::kError,
        std::string("the event loop failed: ") + std::strerror(-m_platform.LoopResult()));
    return 1;
  }
  return 0;
}

void Veltorad::ReadDryRun() {
  RegHandle key = 0;
  if (m_registry.OpenKey(kSettingsKeyPath, kKeyRead, key) == kErrorSuccess) {
    if (QueryDword(m_registry, key, kValueDryRun).value_or(0) != 0) m_options.dryRun = true;
    m_registry.CloseKey(key);
  }
  m_shutdown.SetDryRun(m_options.dryRun);
  // At every start, so that it is never left on unnoticed.
  if (m_options.dryRun)
    Log(LogPriority::kWarning, "DRY RUN: a power-off is only rehearsed (logind's dry-poweroff), the "
                               "computer stays on; 'veltora-config set dry-run off' ends it");
}

bool Veltorad::PortChosen() {
  RegHandle key = 0;
  const ErrorCode rc = m_registry.OpenKey(kSettingsKeyPath, kKeyRead, key);
  // A file that cannot be read is no sign of a fresh installation: the
  // service runs as before and the store has said why.
  if (rc != kErrorSuccess) return rc != kErrorFileNotFound;
  const bool chosen = QueryPortName(m_registry, key).has_value();
  m_registry.CloseKey(key);
  return chosen;
}

bool Veltorad::WaitForPort() {
  Log(LogPriority::kNotice, "no port chosen yet: nothing is watched until one is "
                            "('veltora-config set port', then the service reloads) (" + m_hivePath + ")");
  m_waitingForPort = true;
  Publish();
  SdEventLoop::NotifyReady(Status());
  while (m_waitingForPort) {
    if (const int rc = sd_event_run(m_loop.Event(), UINT64_MAX); rc < 0) {
      Log(LogPriority::kError, std::string("the event loop failed: ") + std::strerror(-rc));
      m_idleError = true;
      return false;
    }
  }
  return !m_stopWhileWaiting;
}

void Veltorad::Initialised(CVeltoraDlg& dialog) {
  // A nut:// port never asks the serial side to resolve its name.
  if (!m_ports.PortName().empty()) m_portName = m_ports.PortName();
  // Chosen while waiting: the reload that brought the port is the one logged.
  LogSettings(m_portChosenOnReload ? "settings reloaded" : "settings", dialog);
  LogPortOpened(m_portName, m_ports.Channel().IsOpen());
  RetryPortWhileClosed();
  m_initialised = true;

  // A restart must not weaken protection: a power-off this service scheduled
  // before is adopted, so battery telegrams do not move it later and mains
  // calls it off (when allowed). Anyone else's is left alone.
  bool recordedDry = false;
  if (const std::uint64_t recorded = m_record.Read(&recordedDry); recorded != 0) {
    ScheduledShutdown current;
    bool cancelled = false;
    // A rehearsal left from the dry-run mode must not stand for a real
    // power-off, nor a real one be taken for a rehearsal: it is ours
    // (recorded, with its kind: logind's property does not tell a dry one),
    // so it is called off and the telegrams decide anew.
    if (recordedDry != m_options.dryRun && !m_shutdown.Manager().GetScheduledShutdown(current) &&
        current.Pending() && current.usec == recorded &&
        !m_shutdown.Manager().CancelScheduledShutdown(cancelled)) {
      m_record.Remove();
      Log(LogPriority::kNotice,
          Describe(std::string(recordedDry ? "the dry-run" : "the") + " power-off scheduled before the restart",
                   recorded) + " is called off: the dry-run mode changed");
    } else if (m_shutdown.Adopt(recorded)) {
      dialog.AdoptShutdown();
      Log(LogPriority::kWarning,
          Describe("the power-off scheduled before the restart", recorded) + " is still pending: adopted");
    } else {
      m_record.Remove();
      Log(LogPriority::kNotice,
          Describe("the power-off scheduled before the restart", recorded) + " is no longer pending");
    }
  }
  Publish();
  SdEventLoop::NotifyReady(Status());
}

ServiceState Veltorad::CurrentState() const {
  ServiceState s;
  s.pid = static_cast<long>(getpid());
  s.dryRun = m_options.dryRun;
  s.port = Utf8(m_portName);
  if (!m_ports.Target().empty() && m_ports.Target() != s.port) s.port += " (" + m_ports.Target() + ")";
  s.powerOffUsec = m_shutdown.OwnScheduleUsec();
  if (m_waitingForPort) {
    s.state = "no-port";
    s.port.clear();
  } else if (!m_ports.Channel().IsOpen()) {
    s.state = "port-closed";
  } else {
    switch (TipTextId(m_tray.Tip())) {
      case TXT_NO_CONNECTION: s.state = "link-lost"; break;
      case TXT_RECEIVING:
      case TXT_BUFFER_MODE: s.state = m_lastOnBattery ? "on-battery" : "online"; break;
      default: s.state = "waiting"; break;
    }
  }
  s.sinceUsec = s.state == m_published.state ? m_published.sinceUsec : NowUsec();
  return s;
}

std::string Veltorad::Status() const { return DescribeState(CurrentState()); }

void Veltorad::Publish() {
  // The dialog's first tooltips come before the port is opened.
  if (!m_waitingForPort && !m_initialised) return;
  const ServiceState now = CurrentState();
  // The hooks: on battery from the first telegram saying so until one says
  // mains (a lost link changes nothing), the link target while it is lost.
  if (m_sawTelegram) m_hooks.Set(kOnBatteryTarget, m_lastOnBattery);
  if (m_sawTelegram || now.state == "link-lost") m_hooks.Set(kLinkLostTarget, now.state == "link-lost");
  if (FormatState(now) == FormatState(m_published)) return;
  m_published = now;
  SdEventLoop::NotifyStatus(DescribeState(now));
  if (m_stateFolder.empty()) return;
  std::string error;
  const bool written = WriteStateFile(m_stateFolder, FormatState(now), error);
  if (!written && !m_stateWriteFailed)
    Log(LogPriority::kWarning, "cannot publish the state for veltora-config status: " + error);
  m_stateWriteFailed = !written;
}

void Veltorad::LogSettings(const std::string& what, const CVeltoraDlg& dialog) const {
  Log(LogPriority::kInfo, what + ": port " + Utf8(m_portName) + ", power-off " +
                              std::to_string(dialog.m_nShutdownTime) +
                              " s after the UPS switches to battery, mains return " +
                              (dialog.m_bShutdownStop != 0 ? "cancels it" : "does not cancel it") +
                              " (" + m_hivePath + ")");
}

void Veltorad::LogPortOpened(const Text& portName, bool opened) {
  if (opened) {
    m_openFailures.Succeeded();
    Log(LogPriority::kInfo, "port " + Utf8(portName) + " opened (" + m_ports.Target() + ")");
  } else if (!ResolvePort(portName)) {
    std::string why = "the name is no COM port, no /dev path and not mapped in the Ports key";
    for (const auto& [name, device] : m_portMap) {
      if (LowerAscii(name) == LowerAscii(portName))
        why = "the Ports key maps it to " + device + ", which is no device path below /dev";
    }
    Log(LogPriority::kError, "port " + Utf8(portName) + " not opened: " + why + " (veltora-config ports)");
  }
  // Any other failure was logged by the channel with its reason.
}

void Veltorad::Reload() {
  if (m_waitingForPort) {
    SdEventLoop::NotifyReloading("reloading " + m_hivePath);
    if (PortChosen()) {
      m_waitingForPort = false;  // Run goes on and opens it
      m_portChosenOnReload = true;
    } else {
      Log(LogPriority::kNotice, "still no port chosen (" + m_hivePath + ")");
      SdEventLoop::NotifyReady(Status());
    }
    return;
  }
  if (m_dialog == nullptr) return;
  CVeltoraDlg& dialog = *m_dialog;
  SdEventLoop::NotifyReloading("reloading " + m_hivePath);
  // Read by the store's own reader. A file that is missing, empty or
  // without the settings key is broken here, not a first run: the load would
  // take fall-backs for the port and the delay in force.
  if (const HiveError why = m_registry.CheckKey(kSettingsKeyPath); !why.Ok()) {
    Log(LogPriority::kWarning, "settings not reloaded, the running ones stay: " + why.why);
    SdEventLoop::NotifyReady(Status());
    return;
  }
  const Text oldPort = m_portName;
  const std::optional<std::string> oldDevice = ResolvePort(oldPort);
  m_portMap = LoadPortMap(m_hivePath, HiveTrust::kRootOnly);
  Text newPort;
  dialog.LoadSettings(newPort);
  m_portName = newPort;
  LogSettings("settings reloaded", dialog);

  // A changed port (or a changed mapping of its name) is closed and the new
  // one opened; one that would not open before is tried again.
  // A nut:// port is opened again every time: its address may have changed,
  // and a new connection costs the watch less than a second.
  if (m_portName != oldPort || ResolvePort(m_portName) != oldDevice ||
      !m_ports.Channel().IsOpen() || !m_ports.Serial().IsOpen()) {
    const bool opened = dialog.ReopenPort(m_portName) == kErrorSuccess;
    dialog.ShowPortOpened(opened);
    LogPortOpened(m_portName, opened);
  }
  RetryPortWhileClosed();
  Publish();
  SdEventLoop::NotifyReady(Status());
}

void Veltorad::Terminate(int signo) {
  std::string line = std::string("stopping on ") + (signo == SIGINT ? "SIGINT" : "SIGTERM");
  if (const std::uint64_t own = m_shutdown.OwnScheduleUsec(); own != 0)
    line += "; " + Describe("the power-off", own) + " stays pending";
  Log(LogPriority::kInfo, line);
  // Nobody watches once it ends.
  if (!m_stateFolder.empty()) ::unlink((m_stateFolder + "/" + kStateFileName).c_str());
  SdEventLoop::NotifyStopping();
  if (m_waitingForPort) {
    m_waitingForPort = false;
    m_stopWhileWaiting = true;
    return;
  }
  // As the tray's exit command: the dialog ends and releases the port.
  if (m_dialog != nullptr)
    m_dialog->OnOK();
  else
    m_loop.Exit(0);
}

void Veltorad::DeliverSerial(std::uintptr_t wParam, std::intptr_t lParam) {
  if (m_dialog == nullptr) return;
  const std::uint64_t before = m_tray.Telegrams();
  m_scheduledNow = false;
  m_cancelledNow = false;
  m_dialog->OnSerialNotify(wParam, lParam);
  if (m_tray.Telegrams() != before) AfterTelegrams();
}

// The power lines the shutdown adapter cannot tell: battery while a
// power-off is pending already, and mains that leaves it pending.
void Veltorad::AfterTelegrams() {
  const CVeltoraDlg& dialog = *m_dialog;
  const bool battery = (dialog.m_abTelegram[0] & BATTERY_FLAG) != 0;
  const bool changed = !m_sawTelegram || battery != m_lastOnBattery;
  const bool pending = dialog.m_bShutdownInitiated != 0;
  const std::uint64_t own = m_shutdown.OwnScheduleUsec();
  if (changed && battery && pending && !m_scheduledNow && own != 0) {
    Log(LogPriority::kWarning, "on battery: " + Describe("the power-off", own) + " is still pending");
  } else if (changed && !battery && m_sawTelegram && !m_cancelledNow) {
    if (pending && own != 0)
      Log(LogPriority::kNotice,
          "mains back: " + Describe("the power-off", own) + " stays pending, aborting is off");
    else if (!pending)
      Log(LogPriority::kNotice, "mains back");
  }
  m_sawTelegram = true;
  m_lastOnBattery = battery;
  Publish();
}

void Veltorad::OnScheduled(std::uint64_t whenUsec, std::uint32_t delaySeconds) {
  m_scheduledNow = true;
  std::string error;
  if (!m_record.Write(whenUsec, m_options.dryRun, error))
    Log(LogPriority::kWarning, "cannot keep the power-off for a restart: " + error);
  Publish();
  Log(LogPriority::kCritical, std::string("on battery: ") + (m_options.dryRun ? "dry-run " : "") +
                                  Describe("power-off scheduled", whenUsec) + " (in " +
                                  std::to_string(delaySeconds) + " s)");
}

void Veltorad::OnCancelled(bool wasPending) {
  m_cancelledNow = true;
  m_record.Remove();
  Publish();
  if (wasPending)
    Log(LogPriority::kNotice, "mains back: power-off cancelled");
  else
    Log(LogPriority::kWarning, "mains back: the power-off was no longer pending");
}

}  // namespace veltora
