/*
 * Maps the IRegistry interface onto the Win32 registry API. Handles cross the interface as integer
 * RegHandle values by casting HKEY through uintptr_t, and every function passes the status the API
 * returns on unchanged as an ErrorCode. Keys are opened or created under the root given at
 * construction, and the caller closes each handle it got by calling CloseKey.
 */
#include "settings/win32/win32_registry.h"

namespace veltora::win32 {

namespace {
// HKEY is a pointer type, so both helpers go through uintptr_t; ToHkey undoes FromHkey.
HKEY ToHkey(RegHandle key) { return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(key)); }
RegHandle FromHkey(HKEY key) { return static_cast<RegHandle>(reinterpret_cast<std::uintptr_t>(key)); }
}  // namespace

ErrorCode Win32Registry::OpenKey(const Text& subKey, std::uint32_t access, RegHandle& key) {
  HKEY opened = nullptr;
  const LSTATUS status = RegOpenKeyExW(m_root, W(subKey), 0, access, &opened);
  // On failure the caller's handle is set to 0, so it never keeps a value left over from an
  // earlier call.
  key = status == ERROR_SUCCESS ? FromHkey(opened) : 0;
  return static_cast<ErrorCode>(status);
}

ErrorCode Win32Registry::CreateKey(const Text& subKey, std::uint32_t access, RegHandle& key) {
  HKEY created = nullptr;
  // REG_OPTION_NON_VOLATILE keeps the key across restarts. The disposition pointer is null, so
  // callers cannot tell a newly created key from an existing one that was opened.
  const LSTATUS status = RegCreateKeyExW(m_root, W(subKey), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         access, nullptr, &created, nullptr);
  key = status == ERROR_SUCCESS ? FromHkey(created) : 0;
  return static_cast<ErrorCode>(status);
}

ErrorCode Win32Registry::QueryValue(RegHandle key, const Text& name, std::uint32_t& type,
                                    std::uint8_t* data, std::uint32_t& size) {
  DWORD valueType = REG_NONE;
  // size goes in as the buffer's capacity and comes out as the byte count the API reports. On
  // ERROR_MORE_DATA that count is the size needed, not what was copied.
  DWORD bytes = size;
  const LSTATUS status = RegQueryValueExW(ToHkey(key), W(name), nullptr, &valueType, data, &bytes);
  type = valueType;
  size = bytes;
  return static_cast<ErrorCode>(status);
}

ErrorCode Win32Registry::SetValue(RegHandle key, const Text& name, std::uint32_t type,
                                  const std::uint8_t* data, std::uint32_t size) {
  // size is passed through as given; for strings it must already include the terminator's bytes.
  return static_cast<ErrorCode>(RegSetValueExW(ToHkey(key), W(name), 0, type, data, size));
}

ErrorCode Win32Registry::CloseKey(RegHandle key) {
  return static_cast<ErrorCode>(RegCloseKey(ToHkey(key)));
}

}  // namespace veltora::win32
