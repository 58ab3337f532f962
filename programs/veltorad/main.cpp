// veltorad: the UPS guard as a system service. The only place that names the
// service's concrete adapters (see veltorad.h).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/headless/sd_event_loop.h"
#include "programs/veltorad/veltorad.h"

namespace {

// Help text for --help and -h; it states what the service does, the options, the settings file and
// the environment variables, and exit statuses that match main and Run.
constexpr char kUsage[] =
    "Usage: veltorad [OPTION]...\n"
    "Guards a computer powered through a UPS, as a system service: reads the UPS's\n"
    "telegrams on a serial port and, when the UPS reports battery operation, has\n"
    "systemd-logind power the computer off after the configured delay, cancelling\n"
    "it when mains returns if allowed. Needs no desktop and nobody logged in.\n"
    "\n"
    "Options:\n"
    "  --dry-run   schedule a dry-run power-off (logind's \"dry-poweroff\") instead\n"
    "              of a real one; the installed service takes it from the\n"
    "              settings (veltora-config set dry-run on|off)\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Settings: /etc/veltora/veltora.reg, shared with the tray program veltora;\n"
    "show and change them with veltora-config. SIGHUP (systemctl reload veltorad)\n"
    "reads the file again. SIGTERM and SIGINT end the service; a scheduled\n"
    "power-off stays pending.\n"
    "\n"
    "Environment:\n"
    "  VELTORA_HIVE       settings file instead of /etc/veltora/veltora.reg\n"
    "  RUNTIME_DIRECTORY  where a scheduled power-off is kept across restarts\n"
    "\n"
    "Exit status: 0 after SIGTERM or SIGINT; 1 when the service cannot run; 2 on a\n"
    "bad option.\n";

}  // namespace

// Arguments are checked left to right, and the first help, version or bad argument ends the
// process before any service is built; so "--dry-run --bogus" returns 2 and nothing runs.
int main(int argc, char** argv) {
  veltora::ServiceOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("veltorad %s\n", VELTORA_VERSION);
      return 0;
    }
    if (arg == "--dry-run") {
      options.dryRun = true;
    } else {
      // A word starting with "-" is reported as an unknown option and any other word as an
      // unexpected argument; both return 2.
      std::fprintf(stderr, "veltorad: %s '%s' (try 'veltorad --help')\n",
                   arg.starts_with("-") ? "unknown option" : "unexpected argument", argv[i]);
      return 2;
    }
  }
  // Before any thread exists (the nut:// channel's worker, the resolver's
  // helper), so each inherits the mask and the signals reach the loop only.
  if (!veltora::SdEventLoop::BlockSignals()) {
    std::fprintf(stderr, "veltorad: cannot block signals: %s\n", std::strerror(errno));
    return 1;
  }
  // Run's result becomes the exit status: 1 when the event loop, the serial watch or the signal
  // watch cannot be set up, or the loop fails; otherwise 0.
  veltora::Veltorad service(options);
  return service.Run();
}
