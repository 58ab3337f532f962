// veltora as a Network UPS Tools driver: the core watches the UPS on its
// serial line as the tray program does, and what the tray would show becomes
// NUT's driver state, served to upsd on the driver socket. Started by
// upsdrvctl as "veltora -a <ups>"; goes to the background once the port is
// open and the socket is ready.
#include <getopt.h>
#include <syslog.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/headless/headless_platform.h"
#include "app/headless/sd_event_loop.h"
#include "app/headless/sd_event_line_watcher.h"
#include "app/headless/sd_event_timers.h"
#include "app/veltora_app.h"
#include "app/veltora_dlg.h"
#include "res/resource_ids.h"
#include "serial/linux/termios_channel.h"
#include "base/linux/journal_log.h"
#include "tray/journal/journal_tray_shell.h"
#include "ups/nut/driver_daemon.h"
#include "ups/nut/driver_port.h"
#include "ups/nut/driver_socket.h"
#include "ups/nut/low_battery_shutdown.h"
#include "ups/nut/ups_conf_registry.h"
#include "ups/nut_driver_config.h"
#include "ups/nut_driver_state.h"
#include "ups/nut_ups_conf.h"

namespace {

using namespace veltora;

// The help text printed by -h, and the reference for the ups.conf keys and environment variables
// that main reads.
constexpr char kUsage[] =
    "Usage: veltora -a <ups> [OPTION]...\n"
    "Network UPS Tools driver for UPSes that send Veltora's 24-byte telegrams on a\n"
    "serial line. Normally started by upsdrvctl, which reads the [<ups>] section\n"
    "of ups.conf:\n"
    "  [ups]\n"
    "    driver = veltora\n"
    "    port = /dev/ttyS0          # a device path, or COM1..COM255 (/dev/ttyS0..254)\n"
    "    shutdown_delay = 300       # optional, seconds on battery before LB (30)\n"
    "    abort_on_mains = 1         # optional, 0 keeps LB coming after mains returns\n"
    "\n"
    "Options:\n"
    "  -a <ups>        the section of ups.conf to serve\n"
    "  -u <user>       user to run as after opening the port (default: nut)\n"
    "  -x <key>=<val>  a setting as if it were in the section (overrides it)\n"
    "  -D              more output; implies -F\n"
    "  -F              stay in the foreground\n"
    "  -B              go to the background even with -D\n"
    "  -q              less output\n"
    "  -k              switch the UPS off (not supported: exits with status 1)\n"
    "  -V, --version   show the version and exit\n"
    "  -h, --help      show this help and exit\n"
    "\n"
    "ups.status is OL on mains and OB on battery, and OB LB once the shutdown\n"
    "delay has run out on battery, so upsmon shuts every machine down. With\n"
    "abort_on_mains = 1 mains returning in time brings back OL. The data is stale\n"
    "while no telegrams arrive.\n"
    "\n"
    "ups.conf is the only file read: Veltora's settings file plays no part.\n"
    "\n"
    "Environment: NUT_CONFPATH (ups.conf, default /etc/nut), NUT_STATEPATH (the\n"
    "socket veltora-<ups>, default /run/nut), NUT_ALTPIDPATH (the pid file\n"
    "veltora-<ups>.pid, default the state path).\n";

// Filled by ParseOptions. debug counts each -D given, and background matters only together with
// -D, where it overrides the foreground that -D implies.
struct Options {
  std::string upsName;
  std::optional<std::string> user;
  std::vector<NutDriverOption> extra;
  int debug = 0;
  bool foreground = false;
  bool background = false;
  bool quiet = false;
  bool killPower = false;
};

// An empty variable counts as unset: NUT_STATEPATH="" gives "/run/nut", just as an absent one
// does.
std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// Returns an exit code when main must stop at once (0 after -V or -h, 2 on a usage error), or
// nullopt when the driver should go on. With opterr cleared and the option string starting with
// ':', getopt_long prints nothing itself: it returns ':' for a missing value and '?' for an
// unknown option, and the messages here replace its own.
std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
  static const option kLong[] = {{"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, 'V'},
                                 {nullptr, 0, nullptr, 0}};
  opterr = 0;
  int c = 0;
  while ((c = getopt_long(argc, argv, ":a:u:x:DFBqkVh", kLong, nullptr)) != -1) {
    switch (c) {
      case 'a': options.upsName = optarg; break;
      case 'u': options.user = optarg; break;
      case 'x': options.extra.push_back(SplitDriverOption(optarg)); break;
      case 'D': ++options.debug; break;
      case 'F': options.foreground = true; break;
      case 'B': options.background = true; break;
      case 'q': options.quiet = true; break;
      case 'k': options.killPower = true; break;
      // -V and -h return before -a is checked, so "veltora -h" works without a UPS name. Options
      // after them are not looked at.
      case 'V': std::printf("veltora (NUT driver) %s\n", VELTORA_VERSION); return 0;
      case 'h': std::fputs(kUsage, stdout); return 0;
      case ':':
        std::fprintf(stderr, "veltora: option -%c needs a value (try 'veltora -h')\n", optopt);
        return 2;
      default:
        // optopt is 0 for an unknown long option, so the whole argument that getopt_long just
        // passed over is named instead.
        if (optopt != 0)
          std::fprintf(stderr, "veltora: unknown option -%c (try 'veltora -h')\n", optopt);
        else
          std::fprintf(stderr, "veltora: unknown option %s (try 'veltora -h')\n", argv[optind - 1]);
        return 2;
    }
  }
  // Positional arguments are refused. The UPS is named only through -a.
  if (optind < argc) {
    std::fprintf(stderr, "veltora: unexpected argument '%s' (try 'veltora -h')\n", argv[optind]);
    return 2;
  }
  if (options.upsName.empty()) {
    std::fputs("veltora: -a <ups> is required (try 'veltora -h')\n", stderr);
    return 2;
  }
  return std::nullopt;
}

// --- logging: stderr while in front, syslog in the background -------------------

bool g_syslog = false;
// Set from -q. When set, Log drops every priority numerically above kWarning.
bool g_quiet = false;

// Each line goes to JournalLog with a "veltora: " prefix until g_syslog is switched on after the
// driver has gone to the background. From then on it goes to syslog, whose openlog ident already
// names the program.
void Log(LogPriority priority, const std::string& line) {
  if (g_quiet && priority > LogPriority::kWarning) return;
  if (g_syslog)
    syslog(static_cast<int>(priority), "%s", line.c_str());
  else
    JournalLog::Write(priority, "veltora: " + line);
}

// Reads the whole file as bytes. On failure it returns nullopt and fills error with the path and
// strerror(errno) from the failed open.
std::optional<std::string> ReadFile(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The settings window's date picker has no meaning without a window.
class NoClock : public ISystemClock {
 public:
  // Returns a default-constructed SystemTime.
  SystemTime GetSystemTime() override { return SystemTime{}; }
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const auto code = ParseOptions(argc, argv, options)) return *code;
  g_quiet = options.quiet;
  // -k is refused before ups.conf is read, so it fails the same way whatever the configuration.
  if (options.killPower) {
    std::fputs("veltora: this UPS cannot be switched off by the driver\n", stderr);
    return 1;
  }

  const std::string confPath = EnvOr("NUT_CONFPATH", "/etc/nut");
  const std::string statePath = EnvOr("NUT_STATEPATH", "/run/nut");
  const std::string pidPath = EnvOr("NUT_ALTPIDPATH", statePath.c_str());
  const std::string upsConfPath = confPath + "/ups.conf";

  std::string error;
  const auto text = ReadFile(upsConfPath, error);
  if (!text) {
    std::fprintf(stderr, "veltora: %s\n", error.c_str());
    return 1;
  }
  NutDriverConfig config;
  // A problem that starts with "ups.conf" (8 characters) has that word swapped for the real path,
  // so with the defaults it begins "/etc/nut/ups.conf".
  if (auto problem = BuildDriverConfig(ReadUpsConf(*text), options.upsName, options.extra, config)) {
    // Name the file as this driver found it.
    if (problem->starts_with("ups.conf")) problem->replace(0, 8, upsConfPath);
    std::fprintf(stderr, "veltora: %s\n", problem->c_str());
    return 1;
  }
  Text port;
  for (const char c : config.port) {
    // Only bytes 0x20 to 0x7E are accepted. That makes widening each byte to char16_t an exact
    // conversion. A control character or a UTF-8 byte ends the driver.
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
      std::fprintf(stderr, "veltora: port \"%s\" is not plain ASCII\n", config.port.c_str());
      return 1;
    }
    port.push_back(static_cast<char16_t>(c));
  }

  // -F, or -D without -B, keeps the driver in front. For example, "-D -B" still goes to the
  // background.
  const bool foreground = options.foreground || (options.debug > 0 && !options.background);
  // This happens before the signals, the event loop and the socket are set up, and errno from
  // Background is reported.
  if (!foreground && !Background()) {
    std::fprintf(stderr, "veltora: cannot go to the background: %s\n", std::strerror(errno));
    return 1;
  }

  // Signals are blocked before the loop exists, because sd-event delivers the signals that
  // WatchSignals later watches only while they are blocked.
  if (!SdEventLoop::BlockSignals()) {
    Report(std::string("cannot block signals: ") + std::strerror(errno));
    return 1;
  }
  SdEventLoop loop;
  if (loop.Error() < 0) {
    Report(std::string("cannot create the event loop: ") + std::strerror(-loop.Error()));
    return 1;
  }

  NutDriverState state;
  const auto log = [](const std::string& line) { Log(LogPriority::kNotice, line); };
  // Every change to state is broadcast through the socket to connected clients. The socket only
  // starts listening later, in the initialised hook.
  DriverSocket socket(loop.Event(), state, std::to_string(getpid()), log);
  state.SetBroadcast([&socket](const std::string& line) { socket.Broadcast(line); });
  state.SetInfo("device.type", "ups");
  state.SetInfo("driver.name", kNutDriverName);
  state.SetInfo("driver.version", VELTORA_VERSION);
  state.SetInfo("driver.parameter.port", config.port);
  // The delay and the abort rule are published only when ups.conf or -x set them.
  if (config.shutdownDelay)
    state.SetInfo("driver.parameter.shutdown_delay", std::to_string(*config.shutdownDelay));
  if (config.abortOnMains)
    state.SetInfo("driver.parameter.abort_on_mains", *config.abortOnMains ? "1" : "0");
  for (const auto& [name, value] : config.fixedInfo) state.SetInfo(name, value);
  // The initial power flags, set before any telegram has been evaluated.
  state.SetPower({false, false});

  const std::string socketPath = statePath + "/veltora-" + options.upsName;

  // Stays null until the mainWindow hook sets it, and becomes null again when the window is
  // destroyed. Timer ticks and serial notifications that arrive while it is null are dropped.
  CVeltoraDlg* dialog = nullptr;
  SdEventWindowTimers timers(loop.Event(), [&dialog](std::uint32_t id) {
    if (dialog != nullptr) dialog->OnTimer(id);
  });
  // The loop watches the line and the notifications come on it.
  SdEventLineWatcher lineWatcher(loop.Event());
  DirectSerialNotifySink sink([&dialog](std::uintptr_t wParam, std::intptr_t lParam) {
    if (dialog != nullptr) dialog->OnSerialNotify(wParam, lParam);
  });

  // The driver opens its port as root: it takes the port, the delay and the
  // abort rule from root's ups.conf alone.
  const PortResolver resolver = DriverPortResolver();
  TermiosChannel channel(lineWatcher, sink, resolver);
  UpsConfRegistry registry(port, config.shutdownDelay, config.abortOnMains);

  // Set only after shutdown is built. shutdownTimers must exist before shutdown can take it, so
  // its callback reaches shutdown through this pointer and ignores ticks until then.
  LowBatteryShutdown* lowBattery = nullptr;
  SdEventWindowTimers shutdownTimers(loop.Event(), [&lowBattery](std::uint32_t id) {
    if (lowBattery != nullptr) lowBattery->OnTimer(id);
  });
  LowBatteryShutdown shutdown(shutdownTimers, state, log);
  lowBattery = &shutdown;

  // The link watchdog's lost link is NUT's stale data. A telegram's pulse
  // makes the data fresh once the telegram has been evaluated in full, so
  // that a battery telegram shows OB together with fresh data, never OL.
  struct Freshen {
    // A non-null source means a deferred freshen is pending. This keeps the number pending to at
    // most one.
    NutDriverState* state;
    sd_event_source* source = nullptr;
  } freshen{&state};
  // Until the driver is ready it reports for itself, in one line.
  bool ready = false;
  // Until ready is true the shell's lines are dropped, so start-up problems reach the user only
  // through Report.
  JournalTrayShell tray([&ready](LogPriority priority, const std::string& line) {
    if (ready) Log(priority, line);
  });
  // The no-link icon makes the data stale at once. Any other icon while the data is stale queues a
  // defer source. It runs on a later loop iteration, clears stale, and frees itself and resets
  // source, so the next loss of link can queue another.
  tray.SetObserver([&](std::uint32_t icon, const Text&) {
    if (icon == IDI_STATE_NO_LINK) {
      state.SetStale(true);
    } else if (state.Stale() && freshen.source == nullptr) {
      sd_event_add_defer(
          loop.Event(), &freshen.source,
          [](sd_event_source* source, void* data) {
            auto* self = static_cast<Freshen*>(data);
            self->state->SetStale(false);
            sd_event_source_disable_unref(source);
            self->source = nullptr;
            return 0;
          },
          &freshen);
    }
  });

  // Set once the platform is built. The controls must exist earlier because the platform's
  // services refer to them.
  HeadlessAppPlatform* platformRef = nullptr;
  HeadlessDialogControls controls([&platformRef](int result) {
    if (platformRef != nullptr) platformRef->EndModal(result);
  });
  HeadlessTipControl tips;
  NoInstanceGuard guard;
  NoClock clock;

  int exitCode = 0;
  const std::string user = options.user.value_or("nut");
  const std::string pidFile = pidPath + "/veltora-" + options.upsName + ".pid";
  bool pidWritten = false;

  HeadlessPlatformHooks hooks;
  hooks.mainWindow = [&dialog](CVeltoraDlg* main) { dialog = main; };
  hooks.initialised = [&](CVeltoraDlg&) {
    // Runs once the dialog has initialised. The order of steps matters: the port is checked while
    // still root, privileges are dropped, and only then are the socket and pid file created as the
    // driver's user. Each failure sets exit code 1 and ends the loop.
    if (!channel.IsOpen()) {
      // The channel says on stderr why a device would not open.
      Report(resolver(port) ? std::string(kSilentFailure)
                            : "port " + config.port +
                                  " names no serial device (a path below /dev, or COM1..COM255)");
      exitCode = 1;
      loop.Exit(1);
      return;
    }
    if (const std::string failed = DropPrivileges(user); !failed.empty()) {
      Report(failed);
      exitCode = 1;
      loop.Exit(1);
      return;
    }
    // Made by the driver's user, as NUT's drivers do, so that upsd (running
    // as the same user) may connect.
    if (const std::string failed = socket.Listen(socketPath); !failed.empty()) {
      Report(failed);
      exitCode = 1;
      loop.Exit(1);
      return;
    }
    // A missing pid file is only a warning. pidWritten makes sure that only a file this run wrote
    // gets unlinked at exit.
    if (FILE* file = std::fopen(pidFile.c_str(), "w")) {
      std::fprintf(file, "%d\n", int(getpid()));
      std::fclose(file);
      pidWritten = true;
    } else {
      Log(LogPriority::kWarning, "cannot write " + pidFile + ": " + std::strerror(errno));
    }
    Log(LogPriority::kInfo, "serving " + options.upsName + " on " + socketPath + " (port " +
                                config.port + ")");
    // An empty report marks start-up as reported, so the "ended before it was ready" message at
    // the end is not given.
    Report({});
    ready = true;
    // Logging moves to syslog only in the background, and only if LeaveOutputs succeeds. Otherwise
    // Log keeps writing through JournalLog.
    if (!foreground && LeaveOutputs()) {
      openlog("veltora", LOG_PID, LOG_DAEMON);
      g_syslog = true;
    }
    SdEventLoop::NotifyReady("serving " + options.upsName);
  };
  hooks.windowDestroyed = [&timers, &shutdownTimers, &dialog] {
    // Both timer sets are stopped and dialog is cleared, so no tick or notification reaches a
    // destroyed window.
    timers.KillAll();
    shutdownTimers.KillAll();
    dialog = nullptr;
  };
  HeadlessAppPlatform platform(loop, hooks);
  platformRef = &platform;

  loop.WatchSignals(
      [&platform](int) {
        SdEventLoop::NotifyStopping();
        platform.EndModal(0);
      },
      [] {});

  const DialogServices services{timers, clock, tray, channel, registry, guard, shutdown, controls, tips};
  CVeltoraApp application(platform, services);
  // Runs the dialog and the event loop, and returns only when the modal loop has ended.
  application.InitInstance();

  // A freshen still pending when the loop stops is released here, because its callback will never
  // run.
  if (freshen.source != nullptr) sd_event_source_disable_unref(freshen.source);
  if (pidWritten) unlink(pidFile.c_str());
  // A negative loop result is a negated errno. It is logged only if no earlier step has already
  // set a failing exit code.
  if (platform.LoopResult() < 0 && exitCode == 0) {
    Log(LogPriority::kError, std::string("event loop failed: ") + std::strerror(-platform.LoopResult()));
    exitCode = 1;
  }
  // Covers every way out that never reached the initialised hook's empty report, such as a signal
  // during start-up.
  if (!Reported()) Report("the driver ended before it was ready");
  return exitCode;
}
