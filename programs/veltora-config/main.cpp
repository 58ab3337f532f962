// veltora-config: shows and changes the settings of veltorad and veltora from
// a shell, lists the serial devices and maps one to a free COM name. Writes
// through the same settings store as the window (each value an atomic
// rewrite of the file under its lock), then asks a running veltorad to
// reload.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <cerrno>
#include <climits>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "app/headless/service_state.h"
#include "serial/nut_status.h"
#include "serial/linux/port_names.h"
#include "serial/linux/serial_devices.h"
#include "settings/linux/reg_file_registry.h"
#include "settings/reg_key_holder.h"
#include "settings/setting_values.h"

namespace {

using namespace veltora;

constexpr char kUsage[] =
    "Usage: veltora-config [--no-reload] COMMAND\n"
    "Shows and changes the settings of the Veltora UPS guard (veltorad and the tray\n"
    "program veltora), kept in /etc/veltora/veltora.reg.\n"
    "\n"
    "Commands:\n"
    "  show                  the port, the delay and the abort flag, and the device\n"
    "                        the port opens\n"
    "  set NAME VALUE...     change one or more settings:\n"
    "                          port COM1..COM255, or a serial device path (a device\n"
    "                               is mapped to a free COM name first), or\n"
    "                               nut://[user@]host[:port]/ups: veltorad may then\n"
    "                               reach that server only (a unit drop-in)\n"
    "                          delay SECONDS from battery to power-off, 0..86400\n"
    "                          abort on|off: mains return cancels the power-off\n"
    "                          dry-run on|off: veltorad only rehearses a power-off\n"
    "                               (logind's dry-poweroff); the service restarts\n"
    "  ports                 the serial devices present (ttyS with a real UART,\n"
    "                        ttyUSB, ttyACM, their /dev/serial/by-id names) and the\n"
    "                        COM names that open them; marks the port in use\n"
    "                        and a ttyS that is the serial console\n"
    "  status                what veltorad sees now: the link, mains or battery\n"
    "                        since when, a pending power-off; the exit status\n"
    "                        tells the state (see below)\n"
    "  map DEVICE            map DEVICE to a free COM name in the Ports key and\n"
    "                        print that name; the port setting stays as it is\n"
    "\n"
    "After a change a running veltorad is asked to reload (systemctl reload\n"
    "veltorad), unless --no-reload is given or VELTORA_HIVE names another file.\n"
    "The tray program reads the settings when it starts.\n"
    "\n"
    "Anyone who may read the file may run show and ports. A change needs write\n"
    "access to the file and its folder: where the service is installed, only root\n"
    "has it (sudo veltora-config set ...). Run as root, it takes only a file and\n"
    "folder that belong to root and that no group or other user may write, and\n"
    "follows no symbolic link.\n"
    "\n"
    "Environment:\n"
    "  VELTORA_HIVE  the settings file instead of /etc/veltora/veltora.reg\n"
    "  VELTORAD_DROPIN_DIRECTORY  where the network drop-in for a nut:// port is\n"
    "                written instead of /etc/systemd/system/veltorad.service.d\n"
    "  VELTORAD_RUNTIME_DIRECTORY  where status finds the service's state instead\n"
    "                of /run/veltorad\n"
    "\n"
    "Exit status: 0 on success, 1 when the file cannot be read or written, 2 on a\n"
    "bad command or value. For status: 0 on mains with the link up, 1 the state\n"
    "cannot be read, 3 veltorad is not running, 4 no port chosen or the port is not\n"
    "open, 5 waiting for the UPS or the link is lost, 6 on battery, 7 a power-off\n"
    "is pending.\n";

constexpr std::uint32_t kLongestDelay = 86400;

void Say(const std::string& line) { std::fprintf(stderr, "veltora-config: %s\n", line.c_str()); }

int Fail(int code, const std::string& line) {
  Say(line);
  return code;
}

Text ToText(const std::string& utf8) {
  // The names written here are ASCII ("COM3") or device paths.
  Text text;
  for (unsigned char c : utf8) text.push_back(c);
  return text;
}

// The store says itself why a file cannot be read or written.
RegFileRegistry Registry(const std::string& hive) { return RegFileRegistry(hive, DefaultHiveTrust(), Say); }

struct Settings {
  std::optional<Text> port;
  std::optional<std::uint32_t> delay;
  std::optional<std::uint32_t> stop;
  std::optional<std::uint32_t> dryRun;
};

// The values as stored, read as the programs read them; missing or
// unreadable ones stay empty.
bool ReadSettings(RegFileRegistry& registry, Settings& out, bool& keyExists) {
  RegHandle key = 0;
  const ErrorCode opened = registry.OpenKey(kSettingsKeyPath, kKeyRead, key);
  keyExists = opened == kErrorSuccess;
  if (opened == kErrorFileNotFound) return true;
  if (opened != kErrorSuccess) return false;
  out.port = QueryPortName(registry, key);
  out.delay = QueryDword(registry, key, kValueShutdownTime);
  out.stop = QueryDword(registry, key, kValueShutdownStop);
  out.dryRun = QueryDword(registry, key, kValueDryRun);
  registry.CloseKey(key);
  return true;
}

std::string Utf8(const Text& text) { return Utf16ToUtf8(text).value_or("(unreadable)"); }

int Show(const std::string& hive) {
  RegFileRegistry registry = Registry(hive);
  Settings s;
  bool exists = false;
  if (!ReadSettings(registry, s, exists)) return Fail(1, hive + ": cannot be read");
  const auto ports = LoadPortMap(hive);
  const Text port = s.port.value_or(kDefaultPort);
  const auto device = MakePortResolver(ports)(port);
  std::printf("file    %s%s\n", hive.c_str(), exists ? "" : " (no settings yet: first-run values)");
  if (s.port)
    std::printf("port    %s -> %s\n", Utf8(port).c_str(), device ? device->c_str() : "(no device)");
  else
    std::printf("port    none chosen: veltorad watches nothing (veltora's default %s -> %s)\n",
                Utf8(port).c_str(), device ? device->c_str() : "(no device)");
  std::printf("delay   %u s%s\n", s.delay.value_or(exists ? kFallbackDelay : kFirstRunDelay),
              s.delay ? "" : " (default)");
  std::printf("abort   %s%s\n", s.stop.value_or(kDefaultStop) != 0 ? "on" : "off", s.stop ? "" : " (default)");
  if (s.dryRun.value_or(0) != 0) std::printf("dry-run on: veltorad only rehearses a power-off\n");
  return 0;
}

// The ttyS devices the kernel writes its console to (console=ttyS0,115200
// on the command line, or the console's active list): raw 9600 baud and a
// lowered DTR there garble the console and fight with its getty.
std::vector<std::string> SerialConsoles() {
  std::vector<std::string> found;
  const auto add = [&found](std::string_view word, std::string_view prefix) {
    if (!word.starts_with(prefix)) return;
    word.remove_prefix(prefix.size());
    word = word.substr(0, word.find(','));
    const std::string path = "/dev/" + std::string(word);
    if (word.starts_with("ttyS") && std::find(found.begin(), found.end(), path) == found.end())
      found.push_back(path);
  };
  for (const auto& [file, prefix] : {std::pair{"/proc/cmdline", "console="},
                                     std::pair{"/sys/class/tty/console/active", ""}}) {
    std::FILE* f = std::fopen(file, "re");
    if (f == nullptr) continue;
    char word[256];
    while (std::fscanf(f, "%255s", word) == 1) add(word, prefix);
    std::fclose(f);
  }
  return found;
}

int Ports(const std::string& hive) {
  const auto ports = LoadPortMap(hive);
  RegFileRegistry registry = Registry(hive);
  Settings s;
  bool exists = false;
  // Only a port read from the file is marked: a guess would mark the wrong one.
  const bool read = ReadSettings(registry, s, exists);
  // None is in use before one was chosen: the service then opens nothing.
  const auto chosen = read && s.port ? MakePortResolver(ports)(*s.port) : std::optional<std::string>();
  const auto devices = ListSerialDevices(ports);
  const auto consoles = SerialConsoles();
  if (devices.empty()) std::printf("no serial devices found\n");
  for (const SerialDevice& d : devices) {
    std::string names;
    for (const auto& n : d.comNames) names += (names.empty() ? "" : ",") + n;
    std::string notes;
    if (chosen && (*chosen == d.path || std::find(d.byId.begin(), d.byId.end(), *chosen) != d.byId.end()))
      notes += "  (the port in use)";
    if (std::find(consoles.begin(), consoles.end(), d.path) != consoles.end())
      notes += "  (the serial console: a UPS there garbles it)";
    std::printf("%-14s %-12s%s\n", d.path.c_str(), names.empty() ? "-" : names.c_str(), notes.c_str());
    for (const auto& link : d.byId) std::printf("    %s\n", link.c_str());
  }
  return 0;
}

constexpr int kNotRunning = 3;

// The state veltorad publishes; only a file and folder no one else may
// write, never through a symbolic link. nullopt with status set to 1 (cannot
// be read, said why) or kNotRunning.
std::optional<ServiceState> ReadState(int* status = nullptr) {
  int ignored = 0;
  int& code = status != nullptr ? *status : ignored;
  const char* env = std::getenv("VELTORAD_RUNTIME_DIRECTORY");
  const std::string folder = env != nullptr && *env != '\0' ? env : "/run/veltorad";
  const std::string path = folder + "/" + kStateFileName;
  code = kNotRunning;
  struct stat dir {};
  if (lstat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) return std::nullopt;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    code = 1;
    if (status != nullptr) Say(path + ": " + std::strerror(errno));
    return std::nullopt;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ((st.st_mode | dir.st_mode) & (S_IWGRP | S_IWOTH)) != 0 ||
      st.st_uid != dir.st_uid || st.st_size > 4096) {
    close(fd);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
    code = 1;
    if (status != nullptr)
      Say(path + ": refused (owner " + std::to_string(st.st_uid) + ", mode " + mode +
          "): only a file of the folder's owner that no one else may write is read");
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  ssize_t n = 0;
  while (text.size() < 4096 && (n = read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  auto state = ParseState(text);
  if (!state) {
    code = 1;
    if (status != nullptr) Say(path + ": not a state veltorad wrote");
    return std::nullopt;
  }
  // A crashed service leaves its file: a pid that is gone, or reused by
  // another program, is no service running.
  char comm[32] = "";
  if (std::FILE* f = std::fopen(("/proc/" + std::to_string(state->pid) + "/comm").c_str(), "re")) {
    if (std::fgets(comm, sizeof comm, f) == nullptr) comm[0] = '\0';
    std::fclose(f);
  }
  if (std::string_view(comm) != "veltorad\n") {
    code = kNotRunning;
    return std::nullopt;
  }
  code = 0;
  return state;
}

int Status() {
  int code = 0;
  const auto state = ReadState(&code);
  if (!state) {
    if (code == kNotRunning) std::printf("veltorad is not running\n");
    return code;
  }
  std::printf("%s\n", DescribeState(*state).c_str());
  if (state->powerOffUsec != 0) return 7;
  if (state->state == "online") return 0;
  if (state->state == "on-battery") return 6;
  if (state->state == "waiting" || state->state == "link-lost") return 5;
  return 4;
}

// Writes the values given; a key that does not exist yet gets the first-run
// values for the others, as the programs would store them.
bool Write(const std::string& hive, const Settings& change) {
  RegFileRegistry registry = Registry(hive);
  RegHandle key = 0;
  ErrorCode rc = registry.OpenKey(kSettingsKeyPath, kKeyReadWrite, key);
  Settings values = change;
  if (rc == kErrorFileNotFound) {
    rc = registry.CreateKey(kSettingsKeyPath, kKeyReadWrite, key);
    // No port, though: only one named by set port is chosen, and until then
    // veltorad opens none (COM1 is often the serial console).
    if (!values.delay) values.delay = kFirstRunDelay;
    if (!values.stop) values.stop = kDefaultStop;
  }
  if (rc != kErrorSuccess) return false;
  bool ok = true;
  if (values.port) ok = ok && WriteString(registry, key, kValueComPort, *values.port);
  for (auto [name, value] : {std::pair{kValueShutdownTime, values.delay},
                             std::pair{kValueShutdownStop, values.stop},
                             std::pair{kValueDryRun, values.dryRun}}) {
    if (value) ok = ok && WriteDword(registry, key, name, *value);
  }
  registry.CloseKey(key);
  return ok;
}

// A terminal device, told without opening it (an open may raise a serial
// port's DTR): its sysfs subsystem is tty, or it is a pseudo-terminal.
bool IsTerminal(const struct stat& st) {
  if (!S_ISCHR(st.st_mode)) return false;
  // UNIX 98 pseudo-terminal slaves have no sysfs entry.
  if (major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143) return true;
  const std::string link = "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                           std::to_string(minor(st.st_rdev)) + "/subsystem";
  char target[PATH_MAX];
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  const std::string_view subsystem(target, static_cast<std::size_t>(n));
  return subsystem.ends_with("/tty");
}

constexpr char kNutDropIn[] = "50-veltora-nut.conf";

// The folder for veltorad's drop-ins: none for another settings file.
std::string DropInFolder() {
  if (const char* env = std::getenv("VELTORAD_DROPIN_DIRECTORY"); env != nullptr && *env != '\0') return env;
  if (const char* hive = std::getenv("VELTORA_HIVE"); hive != nullptr && *hive != '\0') return "";
  return "/etc/systemd/system/veltorad.service.d";
}

// The service's sandbox has no network. For a nut:// port it may reach
// exactly the server's addresses (resolved now) and, for a host name, the
// resolvers of /etc/resolv.conf and the local stub; nothing else.
bool WriteNutDropIn(const std::string& folder, const NutAddress& address, std::string& error) {
  std::vector<std::string> allowed;
  const auto allow = [&allowed](const std::string& ip) {
    if (std::find(allowed.begin(), allowed.end(), ip) == allowed.end()) allowed.push_back(ip);
  };
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = getaddrinfo(address.host.c_str(), nullptr, &hints, &found); rc != 0) {
    error = "nut://: cannot resolve " + address.host + ": " + gai_strerror(rc);
    return false;
  }
  bool numeric = false;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char ip[NI_MAXHOST];
    if (getnameinfo(a->ai_addr, a->ai_addrlen, ip, sizeof ip, nullptr, 0, NI_NUMERICHOST) == 0) {
      allow(ip);
      numeric = numeric || address.host == ip;
    }
  }
  freeaddrinfo(found);
  if (!numeric) {
    allow("localhost");
    std::ifstream resolv("/etc/resolv.conf");
    std::string word, ip;
    while (resolv >> word)
      if (word == "nameserver" && resolv >> ip) allow(ip);
  }
  std::string text =
      "# Written by veltora-config set port nut://" + address.host + "/" + address.ups +
      ": the network toward that NUT server only.\n"
      "# Run it again after the server's address changes; another port removes this file.\n"
      "[Service]\nPrivateNetwork=no\nRestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\nIPAddressAllow=";
  for (std::size_t i = 0; i < allowed.size(); ++i) text += (i ? " " : "") + allowed[i];
  text += "\n";
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    error = folder + ": " + std::strerror(errno);
    return false;
  }
  const std::string path = folder + "/" + kNutDropIn, temporary = path + ".tmp";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) close(fd);
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    error = path + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

// Maps device to a COM name: an existing mapping is reused; a by-id name
// (which survives replugging) is stored rather than the ttyUSB node.
std::optional<std::string> Map(const std::string& hive, const std::string& device,
                               std::string& error, int& status) {
  status = 2;  // a bad device is a bad value
  const bool nut = IsNutUrl(device);
  if (nut && !ParseNutUrl(device)) {
    error = "'" + device + "' is no nut://[user@]host[:port]/ups address";
    return std::nullopt;
  }
  if (!nut && !IsDevicePath(device)) {
    error = "'" + device + "' is no device path below /dev";
    return std::nullopt;
  }
  struct stat st {};
  if (!nut && stat(device.c_str(), &st) != 0) {
    error = device + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (!nut && !IsTerminal(st)) {
    error = device + ": no serial port (not a terminal device)";
    return std::nullopt;
  }
  status = 1;
  const auto ports = LoadPortMap(hive);
  for (const auto& [key, path] : ports) {
    if (path == device) {
      const std::string name = Utf16ToUtf8(key).value_or("?");
      std::printf("%s -> %s (mapped already)\n", name.c_str(), path.c_str());
      return name;
    }
  }
  std::string stored = device;
  for (const SerialDevice& d : ListSerialDevices(ports)) {
    const bool same = d.path == device || std::find(d.byId.begin(), d.byId.end(), device) != d.byId.end();
    if (!same) continue;
    if (!d.comNames.empty()) {
      std::printf("%s -> %s (mapped already)\n", d.comNames.front().c_str(), d.path.c_str());
      return d.comNames.front();
    }
    if (!d.byId.empty()) stored = d.byId.front();
  }
  const std::string name = FreeComName(ports);
  if (name.empty()) {
    error = "no free COM name is left";
    return std::nullopt;
  }
  // The Ports key would make a new file's settings key look as if it
  // existed, and the programs would then fall back instead of starting with
  // the first-run values: a new file gets them first.
  if (!Write(hive, Settings{})) {
    error = hive + ": cannot be written (see above)";
    return std::nullopt;
  }
  RegFileRegistry registry = Registry(hive);
  RegHandle key = 0;
  if (registry.CreateKey(kPortsKeyPath, kKeyReadWrite, key) != kErrorSuccess ||
      !WriteString(registry, key, ToText(name), ToText(stored))) {
    registry.CloseKey(key);
    error = hive + ": cannot be written (see above)";
    return std::nullopt;
  }
  registry.CloseKey(key);
  std::printf("%s -> %s\n", name.c_str(), stored.c_str());
  return name;
}

std::optional<std::uint32_t> Number(std::string_view text, std::uint32_t max) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

// Asks a running veltorad to read the file again, or to restart for what it
// reads only at start.
void Reload(bool restart) {
  const auto run = [](std::vector<const char*> argv) {
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      execvp(argv[0], const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  if (run({"systemctl", "--quiet", "is-active", "veltorad.service"}) != 0) return;
  const char* verb = restart ? "restart" : "reload";
  if (run({"systemctl", verb, "veltorad.service"}) == 0)
    std::printf("veltorad %s\n", restart ? "restarted" : "reloaded");
  else
    std::fprintf(stderr, "veltora-config: the settings are stored, but veltorad could not be "
                         "%sed: run 'systemctl %s veltorad' as root\n", verb, verb);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  bool reload = true;
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!args.empty() && args[0] == "--version") {
    std::printf("veltora-config %s\n", VELTORA_VERSION);
    return 0;
  }
  if (!args.empty() && args[0] == "--no-reload") {
    reload = false;
    args.erase(args.begin());
  }
  const char* hiveEnv = std::getenv("VELTORA_HIVE");
  if (hiveEnv != nullptr && *hiveEnv != '\0') reload = false;
  const std::string hive = DefaultHivePath();
  if (args.empty()) return Fail(2, "a command is missing (try 'veltora-config --help')");

  const std::string_view command = args[0];
  if (command == "show" && args.size() == 1) return Show(hive);
  if (command == "ports" && args.size() == 1) return Ports(hive);
  if (command == "status" && args.size() == 1) return Status();
  if (command == "map" && args.size() == 2) {
    std::string error;
    int status = 0;
    if (!Map(hive, std::string(args[1]), error, status)) return Fail(status, error);
    return 0;
  }
  if (command == "set" && args.size() >= 3 && args.size() % 2 == 1) {
    Settings change;
    std::string device;
    for (std::size_t i = 1; i < args.size(); i += 2) {
      const std::string_view name = args[i];
      const std::string value(args[i + 1]);
      if (name == "port") {
        if (value.rfind("/dev/", 0) == 0 || IsNutUrl(value)) {
          device = value;  // mapped below, once every value was checked
        } else if (DefaultPortResolver(ToText(value))) {  // COM1..COM255, any case
          change.port = ToText("COM" + value.substr(3));
        } else {
          return Fail(2, "port: '" + value + "' is neither COM1..COM255 nor a device path");
        }
      } else if (name == "delay") {
        change.delay = Number(value, kLongestDelay);
        if (!change.delay) return Fail(2, "delay: '" + value + "' is no number of seconds from 0 to 86400");
        if (*change.delay == 0)
          Say("warning: a delay of 0 s powers the computer off the moment the UPS switches to battery");
      } else if (name == "abort") {
        if (value == "on" || value == "yes" || value == "1") {
          change.stop = 1;
        } else if (value == "off" || value == "no" || value == "0") {
          change.stop = 0;
        } else {
          return Fail(2, "abort: '" + value + "' is neither on nor off");
        }
      } else if (name == "dry-run") {
        if (value == "on" || value == "yes" || value == "1") {
          change.dryRun = 1;
        } else if (value == "off" || value == "no" || value == "0") {
          change.dryRun = 0;
        } else {
          return Fail(2, "dry-run: '" + value + "' is neither on nor off");
        }
      } else {
        return Fail(2, "unknown setting '" + std::string(name) + "' (port, delay, abort, dry-run)");
      }
    }
    if (!device.empty()) {
      std::string error;
      int status = 0;
      const auto name = Map(hive, device, error, status);
      if (!name) return Fail(status, error);
      change.port = ToText(*name);
    }
    // A nut:// port opens the sandbox toward its server; any other port
    // closes it again. The unit changes: systemd reloads, the service restarts.
    bool unitChanged = false;
    const std::string dropIns = DropInFolder();
    if (change.port && !dropIns.empty()) {
      if (const auto nut = ParseNutUrl(device); nut) {
        std::string error;
        if (!WriteNutDropIn(dropIns, *nut, error)) return Fail(1, error);
        unitChanged = true;
      } else if (unlink((dropIns + "/" + kNutDropIn).c_str()) == 0) {
        unitChanged = true;
      }
    }
    // The mode is read at the service's start. A pending power-off would
    // change its kind under the service's feet: first let mains call it off.
    if (change.dryRun) {
      if (const auto state = ReadState(); state && state->powerOffUsec != 0)
        return Fail(1, "dry-run: a power-off is pending (veltora-config status); change the mode once it "
                       "is called off");
    }
    if (!Write(hive, change)) return Fail(1, hive + ": the settings could not be stored (see above)");
    if (unitChanged && reload) {
      const pid_t pid = fork();
      if (pid == 0) {
        execlp("systemctl", "systemctl", "daemon-reload", static_cast<char*>(nullptr));
        _exit(127);
      }
      int ignored = 0;
      if (pid > 0) waitpid(pid, &ignored, 0);
    }
    if (reload) Reload(change.dryRun.has_value() || unitChanged);
    return Show(hive);
  }
  return Fail(2, "bad command line (try 'veltora-config --help')");
}
