#include "programs/veltora-service/service_install.h"

#include "base/win32/win32_api.h"

#include <sddl.h>

#include <cstdio>
#include <string>

#include "programs/veltora-service/veltora_service.h"
#include "settings/reg_key_holder.h"
#include "tray/eventlog/event_log.h"
#include "ups/win32/power_off_record.h"

namespace veltora::win32 {

namespace {

constexpr wchar_t kDisplayName[] = L"Veltora UPS guard";
constexpr wchar_t kDescription[] =
    L"Watches the UPS on a serial port or a NUT server and powers the computer off after the "
    L"configured delay when the UPS runs on battery, with nobody logged on.";
// LocalService holds SeShutdownPrivilege, and nothing that could change the
// system beyond it; the service SID (NT SERVICE\VeltoraService) in its token
// is what the service's own key grants write access to.
constexpr wchar_t kAccount[] = L"NT AUTHORITY\\LocalService";

int Fail(const std::wstring& what, DWORD error) {
  std::fwprintf(stderr, L"VeltoraService: %ls: %ls\n", what.c_str(), ErrorText(error).c_str());
  return 1;
}

std::wstring ProgramPath() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::wstring(path, length);
}

class Handle {
 public:
  explicit Handle(SC_HANDLE handle) : m_handle(handle) {}
  ~Handle() {
    if (m_handle != nullptr) CloseServiceHandle(m_handle);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  operator SC_HANDLE() const { return m_handle; }
  explicit operator bool() const { return m_handle != nullptr; }

 private:
  SC_HANDLE m_handle;
};

// A setting this system does not know (ERROR_INVALID_LEVEL, e.g. under
// Wine) is left out; everything else that fails fails the install.
bool SetConfig(SC_HANDLE service, DWORD level, void* info) {
  return ChangeServiceConfig2W(service, level, info) || GetLastError() == ERROR_INVALID_LEVEL;
}

// Recovery: restarted 5 s after a first and second failure, 60 s after any
// later one; the count starts afresh after a day without failure. A stop
// with a non-zero exit code counts as a failure too.
bool SetRecovery(SC_HANDLE service) {
  SC_ACTION actions[] = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000},
                         {SC_ACTION_RESTART, 60000}};
  SERVICE_FAILURE_ACTIONSW failure{};
  failure.dwResetPeriod = 24 * 60 * 60;
  failure.cActions = 3;
  failure.lpsaActions = actions;
  SERVICE_FAILURE_ACTIONS_FLAG flag{TRUE};
  return SetConfig(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure) &&
         SetConfig(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag);
}

bool SetAccountDetails(SC_HANDLE service) {
  SERVICE_DESCRIPTIONW description{const_cast<wchar_t*>(kDescription)};
  // Only these stay in the token; SeShutdownPrivilege is what the service
  // needs, SeChangeNotifyPrivilege what every process needs to walk paths.
  wchar_t privileges[] = L"SeShutdownPrivilege\0SeChangeNotifyPrivilege\0";
  SERVICE_REQUIRED_PRIVILEGES_INFOW required{privileges};
  SERVICE_SID_INFO sid{SERVICE_SID_TYPE_UNRESTRICTED};
  return SetConfig(service, SERVICE_CONFIG_DESCRIPTION, &description) &&
         SetConfig(service, SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, &required) &&
         SetConfig(service, SERVICE_CONFIG_SERVICE_SID_INFO, &sid);
}

// The key gets exactly this DACL (sddl), protected from inheritance; it is
// created when missing.
LSTATUS SecureKey(const wchar_t* path, const std::wstring& sddl) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, WRITE_DAC | KEY_READ,
                                   nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    status = static_cast<LSTATUS>(GetLastError());
  } else {
    status = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor);
    LocalFree(descriptor);
  }
  RegCloseKey(key);
  return status;
}

// The service SID as text (S-1-5-80-...), empty when the system has none.
std::wstring ServiceSid() {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof sid;
  wchar_t domain[256];
  DWORD domainSize = 256;
  SID_NAME_USE use{};
  const std::wstring account = std::wstring(L"NT SERVICE\\") + kServiceName;
  if (!LookupAccountNameW(nullptr, account.c_str(), sid, &sidSize, domain, &domainSize, &use))
    return {};
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return {};
  std::wstring result = text;
  LocalFree(text);
  return result;
}

bool WaitForState(SC_HANDLE service, DWORD state, DWORD timeoutMs) {
  SERVICE_STATUS status{};
  for (DWORD waited = 0; waited <= timeoutMs; waited += 250) {
    if (!QueryServiceStatus(service, &status)) return false;
    if (status.dwCurrentState == state) return true;
    Sleep(250);
  }
  return false;
}

}  // namespace

int InstallService(bool start) {
  Handle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE | SC_MANAGER_CONNECT));
  if (!manager) return Fail(L"cannot open the service control manager", GetLastError());
  const std::wstring command = L"\"" + ProgramPath() + L"\"";
  SC_HANDLE created = CreateServiceW(manager, kServiceName, kDisplayName, SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                     SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr,
                                     nullptr, kAccount, L"");
  if (created == nullptr && GetLastError() == ERROR_SERVICE_EXISTS) {
    // An upgrade: the same service, pointed at this program again.
    created = OpenServiceW(manager, kServiceName, SERVICE_ALL_ACCESS);
    if (created != nullptr &&
        !ChangeServiceConfigW(created, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                              SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                              kAccount, L"", kDisplayName)) {
      const DWORD error = GetLastError();
      CloseServiceHandle(created);
      return Fail(L"cannot change the service " + std::wstring(kServiceName), error);
    }
  }
  if (created == nullptr) return Fail(L"cannot create the service " + std::wstring(kServiceName), GetLastError());
  Handle service(created);
  if (!SetAccountDetails(service)) return Fail(L"cannot set the service's account details", GetLastError());
  if (!SetRecovery(service)) return Fail(L"cannot set the service's recovery actions", GetLastError());

  if (const LSTATUS status = RegisterEventSource(kServiceName, ProgramPath()); status != ERROR_SUCCESS)
    return Fail(L"cannot register the event source", static_cast<DWORD>(status));

  // Administrators and the system change the settings, everyone reads them.
  // The service's key holds the power-off it asked for: its own SID writes it.
  const std::wstring settingsPath = std::wstring(W(kSettingsKeyPath));
  if (const LSTATUS status =
          SecureKey(settingsPath.c_str(), L"D:P(A;OICI;KA;;;SY)(A;OICI;KA;;;BA)(A;OICI;KR;;;AU)(A;OICI;KR;;;BU)");
      status != ERROR_SUCCESS)
    return Fail(L"cannot restrict HKLM\\" + settingsPath + L" to administrators", static_cast<DWORD>(status));
  std::wstring parameters = L"D:P(A;OICI;KA;;;SY)(A;OICI;KA;;;BA)(A;OICI;KR;;;AU)";
  if (const std::wstring sid = ServiceSid(); !sid.empty()) parameters += L"(A;OICI;KA;;;" + sid + L")";
  if (const LSTATUS status = SecureKey(PowerOffRecord::kDefaultKey, parameters); status != ERROR_SUCCESS)
    return Fail(L"cannot prepare the service's key", static_cast<DWORD>(status));

  if (start && !StartServiceW(service, 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
    return Fail(L"cannot start the service " + std::wstring(kServiceName), GetLastError());
  return 0;
}

int UninstallService() {
  Handle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return Fail(L"cannot open the service control manager", GetLastError());
  Handle service(OpenServiceW(manager, kServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (!service) {
    if (GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST)
      return Fail(L"cannot open the service " + std::wstring(kServiceName), GetLastError());
  } else {
    SERVICE_STATUS status{};
    if (ControlService(service, SERVICE_CONTROL_STOP, &status) || GetLastError() != ERROR_SERVICE_NOT_ACTIVE)
      WaitForState(service, SERVICE_STOPPED, 30000);
    if (!DeleteService(service) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
      return Fail(L"cannot delete the service " + std::wstring(kServiceName), GetLastError());
  }
  if (const LSTATUS status = UnregisterEventSource(kServiceName); status != ERROR_SUCCESS)
    return Fail(L"cannot remove the event source", static_cast<DWORD>(status));
  return 0;
}

}  // namespace veltora::win32
