// The system shutdown request and its abort, with the token privilege they
// need, on the Windows API.
#pragma once

#include "base/win32/win32_api.h"

#include <reason.h>

#include "ups/shutdown_platform.h"

namespace veltora::win32 {

// The token calls as EnableShutdownPrivilege makes them; the program uses the
// real ones, a test can record and script them.
class ITokenApi {
 public:
  virtual ~ITokenApi() = default;
  virtual BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) = 0;
  virtual BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, TOKEN_PRIVILEGES* newState,
                                     DWORD bufferLength, TOKEN_PRIVILEGES* previousState,
                                     DWORD* returnLength) = 0;
  virtual DWORD GetLastError() = 0;
  virtual BOOL CloseHandle(HANDLE handle) = 0;
};

class SystemTokenApi : public ITokenApi {
 public:
  BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) override;
  BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, TOKEN_PRIVILEGES* newState,
                             DWORD bufferLength, TOKEN_PRIVILEGES* previousState,
                             DWORD* returnLength) override;
  DWORD GetLastError() override;
  BOOL CloseHandle(HANDLE handle) override;
};

// Enables the privilege named by luid: first asks for its previous state with
// an adjustment that changes nothing, then sets SE_PRIVILEGE_ENABLED on top of
// the attributes it had. Only the thread's last error after each call decides.
bool EnablePrivilege(ITokenApi& api, const LUID& luid);

// The reason Windows records with the power-off (event 1074 of User32 and the
// shutdown tracker): power failure, environment. Not planned: nobody chose
// the moment, the UPS's battery did.
inline constexpr DWORD kPowerFailureReason = SHTDN_REASON_MAJOR_POWER | SHTDN_REASON_MINOR_ENVIRONMENT;

class Win32Shutdown : public IShutdownPlatform {
 public:
  Win32Shutdown() : m_api(m_systemApi) {}
  explicit Win32Shutdown(ITokenApi& api) : m_api(api) {}

  bool LookupShutdownPrivilege(Luid& luid) override;
  bool EnableShutdownPrivilege(const Luid& luid) override;
  bool InitiateSystemShutdown(const Text& message, std::uint32_t timeoutSeconds,
                              bool forceAppsClosed, bool rebootAfterShutdown) override;
  bool AbortSystemShutdown() override;

 private:
  SystemTokenApi m_systemApi;
  ITokenApi& m_api;
};

}  // namespace veltora::win32
