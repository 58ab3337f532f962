// The service control manager's side of a service: the dispatcher, the
// status reports (START_PENDING with a wait hint, RUNNING, STOP_PENDING,
// STOPPED) and the control handler, which hands each control to the
// service's loop.
#pragma once

#include <functional>

#include "base/win32/win32_api.h"

namespace veltora::win32 {

class ServiceStatus {
 public:
  // The controls the service takes while RUNNING.
  static constexpr DWORD kAccepted =
      SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PARAMCHANGE;

  // handle: from RegisterServiceCtrlHandlerExW; null reports nothing (a run
  // from a console).
  explicit ServiceStatus(SERVICE_STATUS_HANDLE handle) : m_handle(handle) {}

  void StartPending(DWORD waitHintMs);
  void Running();
  void StopPending(DWORD waitHintMs);
  // exitCode 0: a clean end; otherwise ERROR_SERVICE_SPECIFIC_ERROR with it,
  // which the recovery actions count as a failure.
  void Stopped(DWORD exitCode);
  DWORD State() const { return m_status.dwCurrentState; }

 private:
  void Report();

  SERVICE_STATUS_HANDLE m_handle;
  SERVICE_STATUS m_status{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, NO_ERROR, 0, 0, 0};
};

// Runs the service under the control manager: main(status) runs on the
// service's thread and returns its exit code (0: clean). INTERROGATE is
// answered here; STOP and SHUTDOWN report STOP_PENDING and, like
// PARAMCHANGE, go to the forward main sets. Returns false when the process
// was not started by the control manager (GetLastError() is
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT then).
using ControlForward = std::function<void(DWORD control)>;
using ServiceMainFunction = std::function<DWORD(ServiceStatus& status)>;
bool RunServiceDispatcher(const wchar_t* name, ServiceMainFunction main);
// Where the controls go from now on (called from the handler's thread);
// empty: nowhere.
void SetServiceControlForward(ControlForward forward);

}  // namespace veltora::win32
