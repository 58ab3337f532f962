// veltora-config.exe: shows and changes the settings Veltora.exe and
// VeltoraService share (HKLM\Software\Orlan\Veltora), lists the COM ports
// present and asks the running service to reload.
#include "base/win32/win32_api.h"

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "programs/veltora-config-win32/com_ports.h"
#include "serial/nut_status.h"
#include "settings/reg_key_holder.h"

namespace {

using namespace veltora;
using namespace veltora::win32;

// Text for --help, printed unchanged by wmain.
constexpr wchar_t kUsage[] =
    L"Usage: veltora-config.exe [--no-reload] COMMAND\n"
    L"Shows and changes the settings of the Veltora UPS guard (VeltoraService and\n"
    L"the tray program Veltora.exe), kept in HKLM\\Software\\Orlan\\Veltora.\n"
    L"\n"
    L"Commands:\n"
    L"  show                the port, the delay and the abort flag\n"
    L"  set NAME VALUE...   change one or more settings, all or none:\n"
    L"                        port COM1..COM255, or nut://host[:port]/ups\n"
    L"                        delay SECONDS from battery to power-off, 0..86400\n"
    L"                        abort on|off: mains return cancels the power-off\n"
    L"  ports               the COM ports present, with their device names\n"
    L"  reload              ask the running VeltoraService to read the settings again\n"
    L"\n"
    L"After a change the running service is asked to reload, unless --no-reload is\n"
    L"given. Veltora.exe reads the settings when it starts. Where the service is\n"
    L"installed, only administrators may change the settings.\n"
    L"\n"
    L"Exit status: 0 on success, 1 when the settings cannot be read or written or\n"
    L"the service cannot be reached, 2 on a bad command or value.\n";

constexpr wchar_t kServiceName[] = L"VeltoraService";
// Upper bound for the delay, in seconds (24 hours).
constexpr DWORD kLongestDelay = 86400;

// The key's path as the API takes it (char16_t and wchar_t agree on Windows).
const wchar_t* Key() { return reinterpret_cast<const wchar_t*>(kSettingsKeyPath); }
const wchar_t* Name(const char16_t* name) { return reinterpret_cast<const wchar_t*>(name); }

// FormatMessageW allocates the buffer itself, so it is freed with LocalFree; trailing line breaks
// and periods are stripped so the text fits inside a one-line message, and an error with no system
// text becomes "error 5" and the like.
std::wstring ErrorText(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length != 0 && buffer != nullptr ? std::wstring(buffer, length) : L"";
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.'))
    text.pop_back();
  return text.empty() ? L"error " + std::to_wstring(error) : text;
}

int Fail(int code, const std::wstring& line) {
  std::fwprintf(stderr, L"veltora-config: %ls\n", line.c_str());
  return code;
}

// Builds "HKLM\<key>: <doing>: <reason>" and exits with 1; access denied gets a hint, since the
// key lives under HKLM.
int FailKey(LSTATUS status, const wchar_t* doing) {
  std::wstring line = std::wstring(L"HKLM\\") + Key() + L": " + doing + L": " +
                      ErrorText(static_cast<DWORD>(status));
  if (status == ERROR_ACCESS_DENIED) line += L" (only administrators may change the settings)";
  return Fail(1, line);
}

// Accepts 1 to 9 ASCII digits only, which keeps the largest value (999999999) inside a DWORD with
// no overflow; leading zeros pass, so "0300" gives 300, while signs, spaces and the empty string
// give nullopt.
std::optional<DWORD> ParseNumber(std::wstring_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  DWORD value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + static_cast<DWORD>(c - L'0');
  }
  return value;
}

// The number must be 1..255 without a leading zero: "com7" and "COM255" pass, "COM07", "COM0" and
// "COM256" do not.
bool IsComName(std::wstring_view text) {
  if (text.size() < 4 || _wcsnicmp(text.data(), L"COM", 3) != 0) return false;
  const auto number = ParseNumber(text.substr(3));
  return number && *number >= 1 && *number <= 255 && text[3] != L'0';
}

// Each wide character becomes exactly one byte; anything outside ASCII becomes 0x7F rather than
// being dropped, so the text keeps its length.
std::string Narrow(std::wstring_view text) {
  std::string out;
  for (wchar_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '\x7f');
  return out;
}

int Show() {
  HKEY key = nullptr;
  const LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, Key(), 0, KEY_READ, &key);
  if (opened == ERROR_FILE_NOT_FOUND) {
    // A missing key is not an error: the defaults are printed and the exit status is 0.
    std::wprintf(L"port COM1\ndelay 300\nabort on\n(not stored yet: the defaults)\n");
    return 0;
  }
  if (opened != ERROR_SUCCESS) return FailKey(opened, L"cannot read");
  wchar_t port[256] = {};
  DWORD size = sizeof port - sizeof(wchar_t);
  DWORD type = 0;
  // A missing value or one of another type shows as COM1; REG_EXPAND_SZ is accepted but printed as
  // stored, without expansion.
  if (RegQueryValueExW(key, Name(kValueComPort), nullptr, &type, reinterpret_cast<BYTE*>(port), &size) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    std::wcscpy(port, L"COM1");
  // A value counts only as REG_DWORD of exactly four bytes; anything else yields the fallback
  // given.
  const auto dword = [key](const char16_t* name, DWORD fallback) {
    DWORD value = 0;
    DWORD length = sizeof value;
    DWORD valueType = 0;
    if (RegQueryValueExW(key, Name(name), nullptr, &valueType, reinterpret_cast<BYTE*>(&value), &length) !=
            ERROR_SUCCESS ||
        valueType != REG_DWORD || length != sizeof value)
      return fallback;
    return value;
  };
  // With the key present, a missing delay shows as 30 and a missing abort flag as on.
  std::wprintf(L"port %ls\ndelay %lu\nabort %ls\n", port, dword(kValueShutdownTime, 30),
               dword(kValueShutdownStop, 1) != 0 ? L"on" : L"off");
  RegCloseKey(key);
  return 0;
}

int Ports() {
  for (const ComPort& port : ListComPorts()) {
    // Ports without a friendly name print the bare name; the others print name, tab, friendly
    // name.
    if (port.friendlyName.empty())
      std::wprintf(L"%ls\n", port.name.c_str());
    else
      std::wprintf(L"%ls\t%ls\n", port.name.c_str(), port.friendlyName.c_str());
  }
  return 0;
}

// 0 when asked (or no service is installed: nothing to tell), 1 otherwise.
int Reload(bool quietWhenAbsent) {
  // Connecting is the only right the manager needs here; the rights that matter are asked of the
  // service itself.
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return Fail(1, L"cannot reach the service control manager: " + ErrorText(GetLastError()));
  // PARAMCHANGE needs the pause/continue right.
  SC_HANDLE service = OpenServiceW(manager, kServiceName, SERVICE_PAUSE_CONTINUE | SERVICE_QUERY_STATUS);
  int code = 0;
  if (service == nullptr) {
    const DWORD error = GetLastError();
    // Only a service that does not exist may be passed over quietly; any other failure to open it
    // is an error.
    if (error != ERROR_SERVICE_DOES_NOT_EXIST)
      code = Fail(1, std::wstring(L"cannot ask ") + kServiceName + L" to reload: " + ErrorText(error));
    else if (!quietWhenAbsent)
      code = Fail(1, std::wstring(kServiceName) + L" is not installed");
  } else {
    SERVICE_STATUS status{};
    if (!ControlService(service, SERVICE_CONTROL_PARAMCHANGE, &status)) {
      const DWORD error = GetLastError();
      // A stopped service is not an error: it reads the settings when it starts, so the exit
      // status stays 0.
      if (error == ERROR_SERVICE_NOT_ACTIVE)
        std::wprintf(L"%ls is not running; it reads the settings when it starts\n", kServiceName);
      else
        code = Fail(1, std::wstring(L"cannot ask ") + kServiceName + L" to reload: " + ErrorText(error));
    }
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return code;
}

int Set(const std::vector<std::wstring_view>& args, bool reload) {
  // Arguments must come in NAME VALUE pairs, at least one pair.
  if (args.empty() || args.size() % 2 != 0) return Fail(2, L"set takes NAME VALUE pairs (try --help)");
  std::optional<std::wstring> port;
  std::optional<DWORD> delay;
  std::optional<DWORD> abort;
  // Every pair is checked before the key is opened, so a bad name or value exits with 2 and writes
  // nothing; a name given twice keeps its last value.
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const std::wstring_view name = args[i];
    const std::wstring_view value = args[i + 1];
    if (name == L"port") {
      const bool nut = IsNutUrl(Narrow(value));
      if (nut ? !ParseNutUrl(Narrow(value)) : !IsComName(value))
        return Fail(2, L"port '" + std::wstring(value) +
                           L"': neither COM1..COM255 nor nut://host[:port]/ups");
      port = std::wstring(value);
      if (!nut) for (std::size_t c = 0; c < 3; ++c) (*port)[c] = static_cast<wchar_t>(std::towupper((*port)[c]));
    } else if (name == L"delay") {
      delay = ParseNumber(value);
      if (!delay || *delay > kLongestDelay)
        return Fail(2, L"delay '" + std::wstring(value) + L"': seconds from 0 to 86400");
    } else if (name == L"abort") {
      if (value != L"on" && value != L"off") return Fail(2, L"abort '" + std::wstring(value) + L"': on or off");
      // Stored as DWORD 1 or 0.
      abort = value == L"on" ? 1 : 0;
    } else {
      return Fail(2, L"unknown setting '" + std::wstring(name) + L"' (port, delay, abort)");
    }
  }
  // The key opened for writing first: a user without the right learns it
  // before anything is written.
  HKEY key = nullptr;
  // RegCreateKeyExW also creates the key when it does not exist yet, with only the right to set
  // values.
  const LSTATUS opened = RegCreateKeyExW(HKEY_LOCAL_MACHINE, Key(), 0, nullptr, 0, KEY_SET_VALUE,
                                         nullptr, &key, nullptr);
  if (opened != ERROR_SUCCESS) return FailKey(opened, L"cannot write");
  LSTATUS status = ERROR_SUCCESS;
  // The byte count includes the terminating NUL: "COM3" is 5 wide characters, 10 bytes.
  if (port)
    status = RegSetValueExW(key, Name(kValueComPort), 0, REG_SZ, reinterpret_cast<const BYTE*>(port->c_str()),
                            static_cast<DWORD>((port->size() + 1) * sizeof(wchar_t)));
  // Each write runs only if the earlier ones succeeded; the first failure is the status reported.
  if (status == ERROR_SUCCESS && delay)
    status = RegSetValueExW(key, Name(kValueShutdownTime), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*delay),
                            sizeof(DWORD));
  if (status == ERROR_SUCCESS && abort)
    status = RegSetValueExW(key, Name(kValueShutdownStop), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*abort),
                            sizeof(DWORD));
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return FailKey(status, L"cannot write");
  // Reload(true): after a change, a service that is not installed is no error.
  return reload ? Reload(true) : 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring_view> args(argv + 1, argv + argc);
  bool reload = true;
  // --no-reload is recognised only before the command.
  if (!args.empty() && args.front() == L"--no-reload") {
    reload = false;
    args.erase(args.begin());
  }
  if (args.empty()) return Fail(2, L"a command is missing (try 'veltora-config.exe --help')");
  const std::wstring_view command = args.front();
  args.erase(args.begin());
  // Help and version are answered before any argument count is checked.
  if (command == L"--help" || command == L"-h" || command == L"/?") {
    std::fputws(kUsage, stdout);
    return 0;
  }
  if (command == L"--version") {
    std::printf("veltora-config %s\n", VELTORA_VERSION);
    return 0;
  }
  // set takes all remaining arguments; every other command takes none, so anything after it exits
  // with 2.
  if (command == L"set") return Set(args, reload);
  if (!args.empty()) return Fail(2, L"unexpected argument '" + std::wstring(args.front()) + L"'");
  if (command == L"show") return Show();
  if (command == L"ports") return Ports();
  if (command == L"reload") return Reload(false);
  return Fail(2, L"unknown command '" + std::wstring(command) + L"' (try 'veltora-config.exe --help')");
}
