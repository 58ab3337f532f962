/*
 * Implements IShutdownPlatform on the Windows API, with the token calls behind ITokenApi so that
 * EnablePrivilege can run on the system calls or on any other implementation. Win32Shutdown
 * converts between Luid and LUID, enables the privilege through EnablePrivilege, and issues or
 * aborts the shutdown on this computer with the power-failure reason.
 */
#include "ups/win32/win32_shutdown.h"

#include <vector>

namespace veltora::win32 {

BOOL SystemTokenApi::OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) {
  return ::OpenProcessToken(process, access, token);
}
BOOL SystemTokenApi::AdjustTokenPrivileges(HANDLE token, BOOL disableAll,
                                           TOKEN_PRIVILEGES* newState, DWORD bufferLength,
                                           TOKEN_PRIVILEGES* previousState, DWORD* returnLength) {
  return ::AdjustTokenPrivileges(token, disableAll, newState, bufferLength, previousState,
                                 returnLength);
}
DWORD SystemTokenApi::GetLastError() { return ::GetLastError(); }
BOOL SystemTokenApi::CloseHandle(HANDLE handle) { return ::CloseHandle(handle); }

bool EnablePrivilege(ITokenApi& api, const LUID& luid) {
  HANDLE token = nullptr;
  // Adjust rights enable the privilege, and query rights are needed to read back its previous
  // state.
  if (!api.OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    return false;
  }

  // Attributes 0 leave the privilege as it is disabled and report how it was.
  TOKEN_PRIVILEGES query{};
  query.PrivilegeCount = 1;
  query.Privileges[0].Luid = luid;
  query.Privileges[0].Attributes = 0;
  TOKEN_PRIVILEGES previous{};
  DWORD previousLength = sizeof(TOKEN_PRIVILEGES);
  // The BOOL result is ignored: the call can return success yet leave ERROR_NOT_ALL_ASSIGNED, so
  // only the last error is checked.
  api.AdjustTokenPrivileges(token, FALSE, &query, sizeof(TOKEN_PRIVILEGES), &previous,
                            &previousLength);
  if (api.GetLastError() != ERROR_SUCCESS) {
    api.CloseHandle(token);
    return false;
  }

  // No entry comes back when the privilege was already disabled; then its
  // attributes start from 0.
  DWORD attributes = previous.PrivilegeCount > 0 ? previous.Privileges[0].Attributes : 0;
  TOKEN_PRIVILEGES enable{};
  enable.PrivilegeCount = 1;
  enable.Privileges[0].Luid = luid;
  enable.Privileges[0].Attributes = attributes | SE_PRIVILEGE_ENABLED;
  // Sets enabled on top of the previous attributes. The last error decides again, and the handle
  // is closed before returning either way.
  api.AdjustTokenPrivileges(token, FALSE, &enable, previousLength, nullptr, nullptr);
  const DWORD error = api.GetLastError();
  api.CloseHandle(token);
  return error == ERROR_SUCCESS;
}

bool Win32Shutdown::LookupShutdownPrivilege(Luid& luid) {
  LUID value{};
  if (!LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &value)) return false;
  luid.lowPart = value.LowPart;
  luid.highPart = value.HighPart;
  return true;
}

bool Win32Shutdown::EnableShutdownPrivilege(const Luid& luid) {
  LUID value{};
  value.LowPart = luid.lowPart;
  value.HighPart = luid.highPart;
  return EnablePrivilege(m_api, value);
}

bool Win32Shutdown::InitiateSystemShutdown(const Text& message, std::uint32_t timeoutSeconds,
                                           bool forceAppsClosed, bool rebootAfterShutdown) {
  // The API takes a writable buffer for the message.
  std::vector<wchar_t> buffer(message.begin(), message.end());
  buffer.push_back(L'\0');
  // A null machine name targets this computer; the call only starts the countdown and returns.
  return InitiateSystemShutdownExW(nullptr, buffer.data(), timeoutSeconds,
                                   forceAppsClosed ? TRUE : FALSE,
                                   rebootAfterShutdown ? TRUE : FALSE, kPowerFailureReason) != FALSE;
}

// A null machine name aborts the pending shutdown on this computer; false when the API call fails.
bool Win32Shutdown::AbortSystemShutdown() { return AbortSystemShutdownW(nullptr) != FALSE; }

}  // namespace veltora::win32
