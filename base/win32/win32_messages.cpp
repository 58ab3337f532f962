/*
 * Hands out the two registered message ids once each and derives the program's title from its own
 * module path.
 */
#include "base/win32/win32_window_context.h"

namespace veltora::win32 {

// Both are registered during static initialisation, before any window
// exists; the functions hand out the same id afterwards.
namespace {
const UINT g_serialNotify = RegisterWindowMessageW(L"CSerialWnd_DefaultComMsg");
const UINT g_taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
}  // namespace

UINT SerialNotifyMessage() {
  // A zero id, from a failed registration or a call made before the namespace-scope value was set,
  // is registered again here.
  static const UINT id = g_serialNotify ? g_serialNotify
                                        : RegisterWindowMessageW(L"CSerialWnd_DefaultComMsg");
  return id;
}

UINT TaskbarCreatedMessage() {
  static const UINT id = g_taskbarCreated ? g_taskbarCreated
                                          : RegisterWindowMessageW(L"TaskbarCreated");
  return id;
}

std::wstring ApplicationTitle() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name(path, length);
  const auto slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  const auto dot = name.find_last_of(L'.');
  // Run after the directory is cut, so only the file name's last dot counts: "veltora.exe" gives
  // "veltora", while ".exe" stays whole.
  if (dot != std::wstring::npos && dot > 0) name.erase(dot);
  return name;
}

}  // namespace veltora::win32
