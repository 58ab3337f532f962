/*
 * Reads veltora's arguments into Options and prints the help text or the version. ParseOptions
 * walks argv once, from left to right, setting flags as it goes. It returns an exit code only when
 * the program must stop before it runs. A std::nullopt result means every argument was a known
 * flag, and main carries on with the filled Options.
 */
#include "programs/veltora/command_line.h"

#include <cstdio>
#include <string_view>

namespace veltora {

namespace {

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
    "  --settings  open the settings window: the running copy's, when one runs\n"
    "              (and end at once), else this one's once it has started\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Settings:\n"
    "  Port, shutdown delay and abort flag are edited in the settings window (tray\n"
    "  menu \"Einstellungen\"/\"Settings\") and kept in a registry-format text file,\n"
    "  /etc/veltora/veltora.reg. Ports COM1 to COM20 stand for /dev/ttyS0 to\n"
    "  /dev/ttyS19. The Ports key of that file maps a port name to another device,\n"
    "  or to a UPS on a Network UPS Tools server (nut://[user@]host[:port]/upsname):\n"
    "    [HKEY_LOCAL_MACHINE\\Software\\Orlan\\Veltora\\Ports]\n"
    "    \"COM3\"=\"/dev/ttyUSB0\"\n"
    "    \"COM9\"=\"nut://nas.local/ups\"\n"
    "\n"
    "Tray icon:\n"
    "  Right click (or the tray's own menu): Info, Einstellungen/Settings,\n"
    "  Beenden/Close. Double click, or a left click where the tray reports it (KDE\n"
    "  Plasma; GNOME's AppIndicator extension opens the menu instead): the settings\n"
    "  window. Without a tray the UPS is guarded all the same, the icon comes when\n"
    "  a tray appears, and veltora --settings opens the settings window.\n"
    "\n"
    "Environment:\n"
    "  VELTORA_HIVE       settings file to use instead of /etc/veltora/veltora.reg\n"
    "  VELTORA_UPSSIM     simulator for --demo (default: veltora-upssim beside this\n"
    "                     program, else on PATH)\n"
    "  VELTORA_STATE_LOG  diagnostics: append each change of the tray icon and\n"
    "                     tooltip to this file\n"
    "\n"
    "Exit status: 0 after the Beenden/Close command, SIGTERM or SIGINT, or when the\n"
    "running copy took --settings; 1 when there is no display, --demo cannot start\n"
    "its simulator, or the running copy refused --settings; 2 on a bad option.\n";

}  // namespace

// Returns 0 after --help or --version and 2 at the first unknown argument, otherwise nullopt.
// Flags set before an early return stay set, but main exits on any code, so they are never used.
std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Help and version end the scan at once, so "veltora --help --bogus" prints the help and exits
    // 0 without reporting --bogus.
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("veltora %s\n", VELTORA_VERSION);
      return 0;
    }
    // Repeating a flag is accepted, because it only sets the same field again.
    if (arg == "--dry-run") {
      options.dryRun = true;
    } else if (arg == "--settings") {
      options.settings = true;
    } else if (arg == "--demo") {
      // No option clears dryRun, so once --demo is given nothing on the line can turn the demo
      // into a real power-off.
      options.demo = true;
      options.dryRun = true;
    } else {
      // Any argument starting with a dash, including a lone "-", is an unknown option, and
      // anything else is an unexpected argument: "-x" gives "unknown option", "foo" gives
      // "unexpected argument".
      std::fprintf(stderr, "veltora: %s '%s' (try 'veltora --help')\n",
                   arg.starts_with("-") ? "unknown option" : "unexpected argument", argv[i]);
      return 2;
    }
  }
  return std::nullopt;
}

}  // namespace veltora
