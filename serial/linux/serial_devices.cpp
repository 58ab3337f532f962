/*
 * Lists the serial devices found under devRoot: every ttyUSB and ttyACM entry, plus each ttyS
 * entry whose sysfs type is non-zero, sorted in natural order. For each device it gathers the
 * by-id links and Ports keys that resolve to the same canonical device. It then adds the default
 * COMn of a ttyS name, unless some Ports key already claims that COM name. FreeComName applies the
 * same rules in reverse. Both compare COM names after UTF-16 to UTF-8 conversion and upper-casing,
 * so "com1" and "COM1" collide.
 */
#include "serial/linux/serial_devices.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <tuple>
#include <system_error>

#include "base/utf8.h"

namespace veltora {

namespace {

namespace fs = std::filesystem;

// The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values, which
// it does not accept.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The real device behind a path (by-id links resolved); the path itself when
// it cannot be resolved.
std::string Canonical(const std::string& path) {
  // The error_code overload keeps a dangling link from throwing. Two unresolved paths then match
  // only when their text is equal.
  std::error_code ec;
  const fs::path resolved = fs::canonical(path, ec);
  return ec ? path : resolved.string();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Natural order: ttyS2 before ttyS10. The trailing digits compare by length,
// then as text, so no number of any length can overflow.
bool NaturalLess(const std::string& a, const std::string& b) {
  // Splits a name into its text before the trailing digits, the digit count without leading zeros,
  // and those digits. The last digit is always kept. Example: "ttyS010" gives ("ttyS", 2, "10")
  // and "ttyS2" gives ("ttyS", 1, "2"). A name without trailing digits gives (name, 0, "").
  const auto split = [](const std::string& s) {
    std::size_t i = s.size();
    while (i > 0 && IsDigit(s[i - 1])) --i;
    std::size_t lead = i;
    while (lead + 1 < s.size() && s[lead] == '0') ++lead;
    return std::make_tuple(s.substr(0, i), s.size() - lead, s.substr(lead));
  };
  // Tuples compare field by field: the prefix first, then the digit count, then the digits as
  // text.
  return split(a) < split(b);
}

// COMn for ttyS<n-1>, as port names resolve it: only all-digit names below
// ttyS255. ARM boards' UARTs (ttySAC0, ttySC0, ttySTM0) have none.
std::optional<std::string> DefaultComName(const std::string& name) {
  const std::string digits = name.substr(4);
  // Accepts one to three digits, with no leading zero except in "0" itself. Example: ttyS0 becomes
  // COM1 and ttyS254 becomes COM255. ttyS255 would be COM256 and is refused; ttyS007 is refused
  // for its leading zero.
  if (name.rfind("ttyS", 0) != 0 || digits.empty() || digits.size() > 3 ||
      (digits.size() > 1 && digits[0] == '0') ||
      !std::all_of(digits.begin(), digits.end(), IsDigit))
    return std::nullopt;
  const int n = std::stoi(digits) + 1;
  if (n > 255) return std::nullopt;
  return "COM" + std::to_string(n);
}

}  // namespace

// A missing or unparsable type file reads as false, just like type 0.
bool IsRealUart(const std::string& ttySName, const std::string& sysRoot) {
  std::ifstream type(sysRoot + "/class/tty/" + ttySName + "/type");
  int value = 0;
  return type >> value && value != 0;
}

std::vector<SerialDevice> ListSerialDevices(const std::map<Text, std::string>& ports,
                                            const std::string& devRoot,
                                            const std::string& sysRoot) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error_code constructor, a missing devRoot yields no entries instead of throwing.
  for (const auto& entry : fs::directory_iterator(devRoot, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0 ||
        (name.rfind("ttyS", 0) == 0 && IsRealUart(name, sysRoot)))
      names.push_back(name);
  }
  std::sort(names.begin(), names.end(), NaturalLess);

  std::vector<SerialDevice> devices;
  for (const std::string& name : names) {
    SerialDevice device;
    device.path = devRoot + "/" + name;
    const std::string real = Canonical(device.path);
    // The by-id directory is scanned again for each device. If it is missing, the device simply
    // has no by-id names.
    for (const auto& link : fs::directory_iterator(devRoot + "/serial/by-id", ec)) {
      if (Canonical(link.path().string()) == real) device.byId.push_back(link.path().string());
    }
    std::sort(device.byId.begin(), device.byId.end());
    for (const auto& [key, path] : ports) {
      // A key that does not convert to UTF-8 is shown as "?".
      if (Canonical(path) == real) device.comNames.push_back(Upper(Utf16ToUtf8(key).value_or("?")));
    }
    if (const std::optional<std::string> com = DefaultComName(name)) {
      // A Ports key that names this default COM moves it to whatever path the key gives, so the
      // implicit name is not offered here.
      const bool remapped = std::any_of(ports.begin(), ports.end(), [&](const auto& p) {
        return Upper(Utf16ToUtf8(p.first).value_or("")) == *com;
      });
      if (!remapped) device.comNames.push_back(*com);
    }
    devices.push_back(std::move(device));
  }
  return devices;
}

std::string FreeComName(const std::map<Text, std::string>& ports, const std::string& sysRoot) {
  // COMn's default device is ttyS(n-1). Example: COM1 is skipped when a key uses it or when ttyS0
  // is a real UART.
  for (int n = 1; n <= 255; ++n) {
    const std::string com = "COM" + std::to_string(n);
    const bool used = std::any_of(ports.begin(), ports.end(), [&](const auto& p) {
      return Upper(Utf16ToUtf8(p.first).value_or("")) == com;
    });
    if (!used && !IsRealUart("ttyS" + std::to_string(n - 1), sysRoot)) return com;
  }
  return "";
}

}  // namespace veltora
