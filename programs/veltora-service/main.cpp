// VeltoraService.exe: the UPS guard as a Windows service. The only place that
// names the service's concrete adapters (see veltora_service.h).
#include "base/win32/win32_api.h"

#include <cstdio>
#include <cwchar>
#include <string_view>

#include "programs/veltora-service/service_install.h"
#include "programs/veltora-service/veltora_service.h"

namespace {

constexpr wchar_t kUsage[] =
    L"Usage: VeltoraService.exe [OPTION]\n"
    L"Guards a computer powered through a UPS as a Windows service: reads the UPS's\n"
    L"telegrams on a serial port or from a NUT server and, when the UPS reports\n"
    L"battery operation, asks Windows to power the computer off after the configured\n"
    L"delay, cancelling it when mains returns if allowed. Runs with nobody logged on.\n"
    L"\n"
    L"Without an option it runs under the service control manager.\n"
    L"\n"
    L"Options:\n"
    L"  --install     register the service (LocalService, automatic start, restarted\n"
    L"                after a failure) and its event source, and start it\n"
    L"  --install --no-start   register it without starting it\n"
    L"  --uninstall   stop and delete the service and its event source; the\n"
    L"                settings stay\n"
    L"  --console     run in this console until Ctrl+C, events also on stderr\n"
    L"  --help        show this help and exit\n"
    L"  --version     show the version and exit\n"
    L"\n"
    L"Settings: HKLM\\Software\\Orlan\\Veltora, shared with Veltora.exe; show and\n"
    L"change them with veltora-config.exe. \"sc control VeltoraService paramchange\"\n"
    L"reads them again. Events: the Application log, source VeltoraService.\n";

// Points at the service only while a --console run is inside Run, so the Ctrl+C handler can reach
// it; it is null at every other time.
veltora::win32::VeltoraService* g_console = nullptr;

// Every console control event, not only Ctrl+C, becomes a STOP. Returning TRUE marks the event as
// handled, so the default handler does not end the process before the service has stopped.
BOOL WINAPI ConsoleControl(DWORD) {
  if (g_console != nullptr) g_console->Control(SERVICE_CONTROL_STOP);
  return TRUE;
}

// Keeps the low 16 bits of the event ID, the message code without severity or facility bits; for
// example 0x40000005 prints as 5.
void Mirror(DWORD id, const std::wstring& strings) {
  std::fwprintf(stderr, L"VeltoraService: event %lu: %ls\n", id & 0xFFFFu, strings.c_str());
  std::fflush(stderr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  using namespace veltora::win32;
  // A missing argument becomes an empty view, so the comparisons below need no count checks.
  const std::wstring_view first = argc > 1 ? argv[1] : L"";
  const std::wstring_view second = argc > 2 ? argv[2] : L"";
  // The only accepted two-option form is "--install --no-start"; for example "--console x" exits
  // with 2 and names "x".
  if (argc > 3 || (argc == 3 && !(first == L"--install" && second == L"--no-start"))) {
    std::fwprintf(stderr, L"VeltoraService: unexpected argument '%ls' (try 'VeltoraService.exe --help')\n",
                  argv[argc - 1]);
    return 2;
  }
  if (first == L"--help" || first == L"-h" || first == L"/?") {
    std::fputws(kUsage, stdout);
    return 0;
  }
  if (first == L"--version") {
    std::printf("VeltoraService %s\n", VELTORA_VERSION);
    return 0;
  }
  // The three-argument check above leaves second either empty or "--no-start", so a plain
  // --install also starts the service.
  if (first == L"--install") return InstallService(second != L"--no-start");
  if (first == L"--uninstall") return UninstallService();
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (first == L"--console") {
    // No control manager stands behind a console run, so this status reports nothing.
    ServiceStatus status(nullptr);
    VeltoraService service(instance, status, &Mirror);
    g_console = &service;
    SetConsoleCtrlHandler(&ConsoleControl, TRUE);
    const DWORD code = service.Run();
    // Cleared before the service goes out of scope, so a later Ctrl+C finds null and does nothing.
    g_console = nullptr;
    return static_cast<int>(code);
  }
  if (!first.empty()) {
    std::fwprintf(stderr, L"VeltoraService: unknown option '%ls' (try 'VeltoraService.exe --help')\n", argv[1]);
    return 2;
  }
  // Service mode: events go only to the Event Log because the mirror is empty.
  const bool ran = RunServiceDispatcher(kServiceName, [instance](ServiceStatus& status) {
    VeltoraService service(instance, status, {});
    return service.Run();
  });
  if (!ran) {
    // The dispatcher gives this error when the program was started from a console rather than by
    // the control manager, so it exits with 2 like the usage errors.
    if (GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
      std::fwprintf(stderr,
                    L"VeltoraService: not started by the service control manager; install it "
                    L"with --install, or try --console\n");
      return 2;
    }
    std::fwprintf(stderr, L"VeltoraService: the service dispatcher failed: %ls\n",
                  ErrorText(GetLastError()).c_str());
    return 1;
  }
  return 0;
}
