// Veltora.exe: the core's application and dialog over the Win32 adapters.
#include "base/win32/win32_api.h"

#include "app/veltora_app.h"
#include "app/win32/win32_dialog_host.h"
#include "app/win32/win32_exit_signal.h"
#include "app/win32/win32_named_objects.h"
#include "app/win32/win32_port_retry.h"
#include "app/win32/win32_timers.h"
#include "serial/win32/win32_port_channel.h"
#include "settings/win32/win32_registry.h"
#include "tray/eventlog/event_log.h"
#include "tray/eventlog/reporting_channel.h"
#include "tray/eventlog/reporting_tray_shell.h"
#include "tray/eventlog/tray_power_events.h"
#include "tray/win32/win32_tray_shell.h"
#include "ui/win32/win32_tip_control.h"
#include "ups/win32/reporting_shutdown.h"
#include "ups/win32/win32_shutdown.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR /*commandLine*/,
                    int /*show*/) {
  using namespace veltora;
  using namespace veltora::win32;

  WindowContext context(instance);
  // An installer in any session ends this copy through its global name.
  Win32ExitSignal exitSignal(context);
  Win32Timers timers(context);
  Win32Clock clock;
  Win32TrayShell icon(context);
  // Link changes and power-off outcomes also go to the Event Log.
  EventLog log(L"Veltora");
  ReportingTrayShell tray(icon, log);
  WindowSerialSink serialSink(context);
  Win32Registry registry;
  Win32PortChannel ports(serialSink, registry);
  // Each open, and a failure once however often it is retried, in the Event Log.
  ReportingChannel reported(ports.Channel(), log);
  Win32AppPlatform* host = nullptr;
  // A port that would not open is tried again, and the tray shows it once open.
  Win32PortRetry serial(
      reported, [&ports](const Text& port) { return ports.OpensComPort(port); },
      [&host](const Text& port) {
        CVeltoraDlg* dialog = host != nullptr ? host->MainWindow() : nullptr;
        if (dialog != nullptr && dialog->OpenPort(port) == kErrorSuccess) {
          dialog->ShowPortOpened(true);
        }
      });
  Win32NamedObjects namedObjects;
  Win32Shutdown systemShutdown;
  ReportingShutdown shutdown(systemShutdown, TrayPowerEvents(log, icon));
  Win32DialogControls controls(context);
  Win32TipControl tips(context);
  const DialogServices services{timers,       clock,    tray,     serial, registry,
                                namedObjects, shutdown, controls, tips};

  Win32AppPlatform platform(context, controls);
  host = &platform;
  CVeltoraApp app(platform, services);
  app.InitInstance();
  // The program sets no exit code of its own.
  return 0;
}
