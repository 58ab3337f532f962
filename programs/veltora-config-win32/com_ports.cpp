/*
 * Lists the serial ports present as COM names with optional display names, gathered from two
 * sources into one list. The Ports device class is read first, so its ports carry friendly names;
 * the SERIALCOMM device map then adds any port the class did not list, with an empty friendly
 * name. Add drops a name already in the list, compared case-insensitively, so a port present in
 * both sources keeps its first entry. The finished list is ordered by the number after "COM".
 */
#include "programs/veltora-config-win32/com_ports.h"

#include "base/win32/win32_api.h"

#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cwchar>

namespace veltora::win32 {

namespace {

// Reads the decimal number after the first three characters: "COM12" gives 12, while "COMx" or a
// name of three characters or fewer gives 0.
int PortNumber(const std::wstring& name) {
  return name.size() > 3 ? std::wcstol(name.c_str() + 3, nullptr, 10) : 0;
}

// A name counts only with a COM prefix in any case and a positive number, so "com4" passes while
// "COM0" and "COMx" do not.
bool IsCom(const std::wstring& name) {
  return name.size() > 3 && _wcsnicmp(name.c_str(), L"COM", 3) == 0 && PortNumber(name) > 0;
}

void Add(std::vector<ComPort>& ports, const std::wstring& name, const std::wstring& friendly) {
  for (const ComPort& port : ports)
    if (_wcsicmp(port.name.c_str(), name.c_str()) == 0) return;
  ports.push_back({name, friendly});
}

void FromDeviceClass(std::vector<ComPort>& ports) {
  HDEVINFO devices = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (devices == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(devices, i, &device); ++i) {
    HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    wchar_t name[64] = {};
    // One wide character is held back from the buffer size so the zero-filled last slot stays a
    // terminator even when the stored string fills the rest.
    DWORD size = sizeof name - sizeof(wchar_t);
    DWORD type = 0;
    const bool named = RegQueryValueExW(key, L"PortName", nullptr, &type,
                                        reinterpret_cast<BYTE*>(name), &size) == ERROR_SUCCESS &&
                       type == REG_SZ;
    // The key is closed before any skip so no handle outlives its device's turn.
    RegCloseKey(key);
    if (!named || !IsCom(name)) continue;
    wchar_t friendly[256] = {};
    if (!SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_FRIENDLYNAME, nullptr,
                                           reinterpret_cast<BYTE*>(friendly),
                                           sizeof friendly - sizeof(wchar_t), nullptr))
      friendly[0] = L'\0';
    Add(ports, name, friendly);
  }
  SetupDiDestroyDeviceInfoList(devices);
}

void FromDeviceMap(std::vector<ComPort>& ports) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return;
  for (DWORD i = 0;; ++i) {
    wchar_t valueName[256];
    // RegEnumValueW overwrites the length, so it is reset for each value; a value whose name or
    // data does not fit gets a status other than success and is skipped.
    DWORD nameLength = 256;
    wchar_t data[64] = {};
    DWORD size = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    const LSTATUS status = RegEnumValueW(key, i, valueName, &nameLength, nullptr, &type,
                                         reinterpret_cast<BYTE*>(data), &size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status == ERROR_SUCCESS && type == REG_SZ && IsCom(data)) Add(ports, data, L"");
  }
  RegCloseKey(key);
}

}  // namespace

std::vector<ComPort> ListComPorts() {
  std::vector<ComPort> ports;
  FromDeviceClass(ports);
  FromDeviceMap(ports);
  std::sort(ports.begin(), ports.end(),
            [](const ComPort& a, const ComPort& b) { return PortNumber(a.name) < PortNumber(b.name); });
  return ports;
}

}  // namespace veltora::win32
