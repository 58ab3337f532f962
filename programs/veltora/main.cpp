// The veltora program: the core wired to its Qt, termios, logind and
// settings-file adapters. The only place that names the concrete adapters.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/linux/lock_file_guard.h"
#include "app/linux/qt_app_platform.h"
#include "app/linux/qt_line_watcher.h"
#include "app/linux/qt_serial_notify_sink.h"
#include "app/linux/qt_window_timers.h"
#include "app/veltora_app.h"
#include "app/veltora_dlg.h"
#include "serial/linux/port_channel.h"
#include "serial/linux/port_names.h"
#include "settings/linux/reg_file_registry.h"
#include "tray/linux/deferred_tray_shell.h"
#include "ui/linux/images.h"
#include "ui/linux/message_box.h"
#include "ui/linux/settings_window.h"
#include "ui/linux/tip_window.h"
#include "ups/linux/desktop_notification.h"

namespace {

using namespace veltora;

constexpr char kUsage[] =
    "Usage: veltora [OPTION]...\n"
    "Guards a computer powered through a UPS: shows the state of the UPS link as a\n"
    "tray icon and, when the UPS reports battery operation, has systemd-logind power\n"
    "the computer off after the configured delay.\n"
    "\n"
    "Options:\n"
    "  --dry-run   schedule a dry-run power-off (logind's \"dry-poweroff\") instead\n"
    "              of a real one\n"
    "  --demo      run against the UPS simulator veltora-upssim on a pseudo-terminal\n"
    "              instead of the configured port, with settings of its own that go\n"
    "              when it ends: the settings file is neither read nor written.\n"
    "              Implies --dry-run\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Settings:\n"
    "  Port, shutdown delay and abort flag are edited in the settings window (tray\n"
    "  menu \"Einstellungen\"/\"Settings\") and kept in a registry-format text file,\n"
    "  /etc/veltora/veltora.reg. Ports COM1 to COM20 stand for /dev/ttyS0 to\n"
    "  /dev/ttyS19. The Ports key of that file maps a port name to another device,\n"
    "  or to a UPS on a Network UPS Tools server (nut://host[:port]/upsname):\n"
    "    [HKEY_LOCAL_MACHINE\\Software\\Orlan\\Veltora\\Ports]\n"
    "    \"COM3\"=\"/dev/ttyUSB0\"\n"
    "    \"COM9\"=\"nut://nas.local/ups\"\n"
    "\n"
    "Tray icon:\n"
    "  Right click (or the tray's own menu): Info, Einstellungen/Settings,\n"
    "  Beenden/Close. Double click, or a left click on a StatusNotifierItem tray:\n"
    "  the settings window. Without a tray the UPS is guarded all the same, and\n"
    "  the icon comes when a tray appears.\n"
    "\n"
    "Environment:\n"
    "  VELTORA_HIVE       settings file to use instead of /etc/veltora/veltora.reg\n"
    "  VELTORA_UPSSIM     simulator for --demo (default: veltora-upssim beside this\n"
    "                     program, else on PATH)\n"
    "  VELTORA_STATE_LOG  diagnostics: append each change of the tray icon and\n"
    "                     tooltip to this file\n"
    "\n"
    "Exit status: 0 after the Beenden/Close command, SIGTERM or SIGINT; 1 when there\n"
    "is no display, or --demo cannot start its simulator; 2 on a bad option.\n";

struct Options {
  bool dryRun = false;
  bool demo = false;
};

// Parses the command line; returns an exit code when the program must end
// at once.
std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("veltora %s\n", VELTORA_VERSION);
      return 0;
    }
    if (arg == "--dry-run") {
      options.dryRun = true;
    } else if (arg == "--demo") {
      options.demo = true;
      options.dryRun = true;
    } else {
      std::fprintf(stderr, "veltora: %s '%s' (try 'veltora --help')\n",
                   arg.starts_with("-") ? "unknown option" : "unexpected argument", argv[i]);
      return 2;
    }
  }
  return std::nullopt;
}

// --- the demo UPS ------------------------------------------------------------

class DemoUps {
 public:
  ~DemoUps() { Stop(); }

  // Starts the simulator and reads the device it prints first. On failure
  // returns an error line for the user.
  std::optional<std::string> Start() {
    const std::string program = Locate();
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
      return std::string("cannot start the UPS simulator: ") + std::strerror(errno);
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid < 0) return std::string("cannot start the UPS simulator: ") + std::strerror(errno);
    if (m_pid == 0) {
      // The simulator must not outlive us, and must not read our terminal.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (null >= 0) dup2(null, STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      char* const args[] = {const_cast<char*>(program.c_str()), nullptr};
      if (program.find('/') != std::string::npos)
        execv(program.c_str(), args);
      else
        execvp(program.c_str(), args);
      const int code = errno;
      [[maybe_unused]] const ssize_t n = write(err[1], &code, sizeof code);
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    int code = 0;
    const bool execFailed = read(err[0], &code, sizeof code) == ssize_t(sizeof code);
    close(err[0]);
    m_out = out[0];
    if (execFailed) {
      Stop();
      return "--demo needs the UPS simulator " + program + ": " + std::strerror(code);
    }
    std::string line;
    if (!ReadFirstLine(line) || line.empty()) {
      Stop();
      return "the UPS simulator " + program + " reported no device";
    }
    m_device = line;
    return std::nullopt;
  }

  const std::string& Device() const { return m_device; }
  pid_t Pid() const { return m_pid; }
  int OutputFd() const { return m_out; }

  void Stop() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      // A simulator that does not end within a few seconds is killed, so
      // that leaving never hangs on it.
      int status = 0;
      for (int waited = 0; waitpid(m_pid, &status, WNOHANG) == 0; waited += 50) {
        if (waited >= 3000) {
          kill(m_pid, SIGKILL);
          while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
          }
          break;
        }
        usleep(50 * 1000);
      }
      m_pid = -1;
    }
    if (m_out >= 0) {
      close(m_out);
      m_out = -1;
    }
  }

 private:
  static std::string Locate() {
    if (const char* env = std::getenv("VELTORA_UPSSIM"); env != nullptr && *env != '\0')
      return env;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
      std::string beside(self, std::size_t(n));
      beside = beside.substr(0, beside.rfind('/') + 1) + "veltora-upssim";
      if (access(beside.c_str(), X_OK) == 0) return beside;
    }
    return "veltora-upssim";
  }

  bool ReadFirstLine(std::string& line) {
    // Generous: the simulator only opens a pseudo-terminal before it prints.
    constexpr int kTimeoutMs = 10000;
    pollfd pfd{m_out, POLLIN, 0};
    while (line.size() < 4096) {
      const int ready = poll(&pfd, 1, kTimeoutMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      char c = 0;
      const ssize_t n = read(m_out, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      if (c == '\n') return true;
      line.push_back(c);
    }
    return false;
  }

  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_device;
};

// --- the demo's settings ------------------------------------------------------

// The demo stores nothing real: its settings file lives in a private folder
// of its own, made at start and removed when the program ends.
class DemoSettings {
 public:
  ~DemoSettings() {
    std::error_code ignored;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ignored);
  }

  // On failure returns an error line for the user.
  std::optional<std::string> Create() {
    const char* base = std::getenv("XDG_RUNTIME_DIR");
    if (base == nullptr || *base == '\0') base = std::getenv("TMPDIR");
    if (base == nullptr || *base == '\0') base = "/tmp";
    std::string dir = std::string(base) + "/veltora-demo.XXXXXX";
    if (mkdtemp(dir.data()) == nullptr)
      return "cannot make a settings folder for the demo in " + std::string(base) + ": " +
             std::strerror(errno);
    m_dir = dir;
    return std::nullopt;
  }

  std::string HivePath() const { return m_dir + "/veltora.reg"; }

 private:
  std::string m_dir;
};

// --- SIGTERM and SIGINT --------------------------------------------------------

int g_signalPipe[2] = {-1, -1};

extern "C" void OnTerminationSignal(int /*signo*/) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(g_signalPipe[1], &byte, 1);
  errno = saved;
}

bool InstallTerminationSignals() {
  if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return sigaction(SIGTERM, &action, nullptr) == 0 && sigaction(SIGINT, &action, nullptr) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const auto code = ParseOptions(argc, argv, options)) return *code;

  // Without a display Qt would abort with a core dump; say it in one line.
  const auto unset = [](const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr || *value == '\0';
  };
  if (unset("QT_QPA_PLATFORM") && unset("DISPLAY") && unset("WAYLAND_DISPLAY")) {
    std::fputs("veltora: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)\n", stderr);
    return 1;
  }

  DemoUps demo;
  DemoSettings demoSettings;
  if (options.demo) {
    if (const auto error = demoSettings.Create()) {
      std::fprintf(stderr, "veltora: %s\n", error->c_str());
      return 1;
    }
    if (const auto error = demo.Start()) {
      std::fprintf(stderr, "veltora: %s\n", error->c_str());
      return 1;
    }
    std::fprintf(stderr,
                 "veltora: demo UPS on %s (kill -USR1 %d: battery, kill -USR2 %d: mains)\n",
                 demo.Device().c_str(), int(demo.Pid()), int(demo.Pid()));
  }

  if (!InstallTerminationSignals()) {
    std::fprintf(stderr, "veltora: cannot install signal handlers: %s\n", std::strerror(errno));
    return 1;
  }

  // On X11 Qt draws through shared memory and then waits for the server's
  // completion event: two wake-ups for each repaint of a 22-pixel tray icon,
  // which changes twice a second. Plain image requests cost nothing more for
  // windows this small. A user's own setting stays.
  setenv("QT_XCB_NO_MITSHM", "1", /*overwrite=*/0);
  // Qt's own event loop rather than GLib's: the program wakes for each
  // telegram, the end of each pulse and each watchdog period, and GLib's
  // prepare, query and check passes over its sources cost each wake-up more
  // than the loop's whole work. Nothing here needs a GLib main loop.
  setenv("QT_NO_GLIB", "1", /*overwrite=*/0);

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("veltora"));
  QApplication::setApplicationVersion(QStringLiteral(VELTORA_VERSION));
  QGuiApplication::setDesktopFileName(QStringLiteral("veltora"));
  // The settings window comes and goes; only the exit command ends the run.
  QApplication::setQuitOnLastWindowClosed(false);

  // The dialog the events go to; set while the application's main window
  // exists, so nothing reaches a dialog that is gone.
  CVeltoraDlg* dialog = nullptr;

  SettingsWindow window;
  QtTipControl tips(&window, [&dialog](int idFrom, const char16_t*& text) {
    return dialog != nullptr && dialog->OnNeedTipText(idFrom, text);
  });

  QtWindowTimers timers([&dialog](std::uint32_t id) {
    if (dialog != nullptr) dialog->OnTimer(id);
  });
  // The serial line is watched by this loop and notifies on it; a nut://
  // port's worker posts through the queued sink.
  const auto deliverSerial = [&dialog](std::uintptr_t wParam, std::intptr_t lParam) {
    if (dialog != nullptr) dialog->OnSerialNotify(wParam, lParam);
  };
  QtLineWatcher lineWatcher;
  DirectSerialNotifySink lineSink(deliverSerial);
  QtSerialNotifySink sink(deliverSerial);

  PortResolver resolver;
  if (options.demo) {
    resolver = [device = demo.Device()](const Text&) { return std::optional<std::string>(device); };
  } else {
    resolver = MakePortResolver(LoadPortMap(DefaultHivePath()));
  }
  RegFileRegistry registry(options.demo ? demoSettings.HivePath() : DefaultHivePath());
  LinuxPortChannel ports({lineWatcher, lineSink, sink}, resolver, registry, "veltora");
  // The demo watches its simulator whatever the settings name.
  ISerialChannel& channel = options.demo ? static_cast<ISerialChannel&>(ports.Serial())
                                         : ports.Channel();
  LockFileNamedObjects namedObjects;
  NotifyingLogindShutdown shutdown(options.dryRun);
  UtcSystemClock clock;

  TrayHooks trayHooks;
  trayHooks.icon = [](std::uint32_t id) { return qt::VeltoraIcon(id); };
  trayHooks.trayNotify = [&dialog](std::uintptr_t wParam, std::intptr_t lParam) {
    if (dialog != nullptr) dialog->OnTrayNotify(wParam, lParam);
  };
  trayHooks.command = [&dialog](std::uint32_t id) {
    if (dialog != nullptr) dialog->OnCommand(id, 0);
  };
  trayHooks.readyMenu = [&dialog](IPopupMenu& menu) {
    if (dialog != nullptr) dialog->m_trayIcon.ReadyMenu(menu);
  };
  trayHooks.shellRestarted = [&dialog] {
    if (dialog != nullptr) dialog->m_trayIcon.OnShellRestarted();
  };
  trayHooks.park = [&window] { window.Park(); };
  trayHooks.unpark = [&window] { window.Unpark(); };
  DeferredTrayShell tray(trayHooks);

  AppPlatformHooks platformHooks;
  platformHooks.messageBox = [](const Text& text, std::uint32_t type) {
    return ShowMessageBox(text, type);
  };
  platformHooks.mainWindow = [&dialog, &window](CVeltoraDlg* main) {
    dialog = main;
    if (main != nullptr) window.Attach(main);
  };
  platformHooks.windowDestroyed = [&dialog, &timers] {
    timers.KillAll();
    dialog = nullptr;
  };
  QtAppPlatform platform(&window, platformHooks);

  // A termination signal ends the run as the exit command does, so the
  // dialog is destroyed: the icon goes and the port is released.
  QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&platform] {
    char buffer[16];
    while (read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
    }
    if (platform.ModalRunning() && platform.MainWindow() != nullptr)
      platform.MainWindow()->OnOK();
    else
      QCoreApplication::exit(0);  // closes the "already running" box
  });

  // The simulator keeps writing to its output now and then; keep it drained.
  std::optional<QSocketNotifier> demoOutput;
  if (demo.OutputFd() >= 0) {
    demoOutput.emplace(demo.OutputFd(), QSocketNotifier::Read);
    QObject::connect(&*demoOutput, &QSocketNotifier::activated, [&demo, &demoOutput] {
      char buffer[256];
      if (read(demo.OutputFd(), buffer, sizeof buffer) <= 0) demoOutput->setEnabled(false);
    });
  }

  const DialogServices services{timers, clock, tray, channel, registry, namedObjects,
                                shutdown, window, tips};
  CVeltoraApp application(platform, services);
  application.InitInstance();

  if (platform.WindowRefused()) {
    std::fputs("veltora: the settings window could not be created\n", stderr);
    return 1;
  }
  return 0;
}
