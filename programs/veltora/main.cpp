// The veltora program: the core wired to its Qt, termios, logind and
// settings-file adapters. The only place that names the concrete adapters.
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "app/linux/lock_file_guard.h"
#include "app/linux/qt_app_platform.h"
#include "app/linux/qt_line_watcher.h"
#include "app/linux/qt_serial_notify_sink.h"
#include "app/linux/qt_window_timers.h"
#include "app/veltora_app.h"
#include "app/veltora_dlg.h"
#include "res/resource_ids.h"
#include "programs/veltora/command_line.h"
#include "programs/veltora/demo_settings.h"
#include "programs/veltora/demo_ups.h"
#include "programs/veltora/settings_request.h"
#include "programs/veltora/termination_signals.h"
#include "serial/linux/port_channel.h"
#include "serial/linux/port_names.h"
#include "settings/linux/reg_file_registry.h"
#include "tray/linux/deferred_tray_shell.h"
#include "ui/linux/images.h"
#include "ui/linux/message_box.h"
#include "ui/linux/settings_window.h"
#include "ui/linux/tip_window.h"
#include "ups/linux/desktop_notification.h"

using namespace veltora;

int main(int argc, char** argv) {
  Options options;
  if (const auto code = ParseOptions(argc, argv, options)) return *code;

  // A desktop without a tray reaches the running copy's settings this way.
  if (options.settings) {
    std::string error;
    switch (AskRunningCopyForSettings(error)) {
      case SettingsRequest::kOpened:
        return 0;
      case SettingsRequest::kFailed:
        std::fprintf(stderr, "veltora: the running copy did not open its settings: %s\n",
                     error.c_str());
        return 1;
      case SettingsRequest::kNoCopy:
        break;  // this start is the first; it opens its own once running
    }
  }

  // Without a display Qt would abort with a core dump; say it in one line.
  const auto unset = [](const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr || *value == '\0';
  };
  if (unset("QT_QPA_PLATFORM") && unset("DISPLAY") && unset("WAYLAND_DISPLAY")) {
    std::fputs("veltora: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)\n", stderr);
    return 1;
  }

  // The guard's question comes again at start; asked here too, so that a
  // second copy neither starts a simulator nor says it did.
  LockFileNamedObjects namedObjects;
  const bool anotherRuns = CInstanceChecker(namedObjects, INSTANCE_GUID).IsAnotherInstanceRunning();

  DemoUps demo;
  DemoSettings demoSettings;
  if (options.demo) {
    if (const auto error = demoSettings.Create()) {
      std::fprintf(stderr, "veltora: %s\n", error->c_str());
      return 1;
    }
  }
  if (options.demo && !anotherRuns) {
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
  // The "already running" box has no window of ours to take the icon from.
  QApplication::setWindowIcon(qt::VeltoraIcon(IDI_MAIN));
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
  NotifyingLogindShutdown shutdown(options.dryRun, QDBusConnection::sessionBus(), {},
                                   NotificationAppIcon(QStringLiteral(VELTORA_BUILD_ICON)));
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
  QSocketNotifier signalNotifier(TerminationSignalFd(), QSocketNotifier::Read);
  QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&platform] {
    DrainTerminationSignals();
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

  // Once the settings window's run has begun (not while the "already
  // running" box is up), --settings opens it and later starts may ask.
  const auto openSettings = [&dialog, &platform] {
    if (platform.ModalRunning() && dialog != nullptr) dialog->OnCommand(ID_TRAY_SETTINGS, 0);
  };
  SettingsRequestService settingsRequests(openSettings);
  QTimer::singleShot(0, [&] {
    if (!platform.ModalRunning()) return;
    settingsRequests.Register();
    if (options.settings) openSettings();
  });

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
