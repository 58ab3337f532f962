/*
 * Connects one service per process to the Windows service control manager. RunServiceDispatcher
 * keeps the name and main function in a Dispatch on its own stack and points g_dispatch at it for
 * the whole blocking StartServiceCtrlDispatcherW call. ServiceMain, called by the dispatcher,
 * registers Handler, publishes a ServiceStatus, runs main and then reports STOPPED with main's
 * result. Handler runs on the dispatcher's thread while main runs on the service's, so Handler and
 * SetServiceControlForward touch the shared forward and status only under the Dispatch's mutex.
 */
#include "app/win32/win32_service_control.h"

#include <mutex>
#include <string>

namespace veltora::win32 {

namespace {

// One service per process: the dispatcher's callbacks reach it through here.
struct Dispatch {
  std::wstring name;
  ServiceMainFunction main;
  std::mutex mutex;  // the handler runs on the dispatcher's thread
  ControlForward forward;
  ServiceStatus* status = nullptr;
};
Dispatch* g_dispatch = nullptr;

DWORD WINAPI Handler(DWORD control, DWORD, void*, void*) {
  Dispatch& d = *g_dispatch;
  std::lock_guard lock(d.mutex);
  switch (control) {
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      // STOP_PENDING with a 10 s wait hint is reported before the control is forwarded, and only
      // while ServiceMain has a status published.
      if (d.status != nullptr) d.status->StopPending(10000);
      [[fallthrough]];
    case SERVICE_CONTROL_PARAMCHANGE:
      if (d.forward) d.forward(control);
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  Dispatch& d = *g_dispatch;
  SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerExW(d.name.c_str(), &Handler, nullptr);
  if (handle == nullptr) return;
  ServiceStatus status(handle);
  {
    std::lock_guard lock(d.mutex);
    d.status = &status;
  }
  const DWORD exitCode = d.main(status);
  {
    std::lock_guard lock(d.mutex);
    // Both are cleared under the lock before STOPPED is reported. A late control then reaches
    // neither the ended service's forward nor status, which is a local that dies when ServiceMain
    // returns.
    d.forward = nullptr;
    d.status = nullptr;
  }
  status.Stopped(exitCode);
}

}  // namespace

void ServiceStatus::StartPending(DWORD waitHintMs) {
  m_status.dwCurrentState = SERVICE_START_PENDING;
  m_status.dwControlsAccepted = 0;
  m_status.dwWaitHint = waitHintMs;
  // Each pending report advances the checkpoint so the control manager sees progress. Running and
  // Stopped reset it to 0.
  ++m_status.dwCheckPoint;
  Report();
}

void ServiceStatus::Running() {
  m_status.dwCurrentState = SERVICE_RUNNING;
  m_status.dwControlsAccepted = kAccepted;
  m_status.dwWaitHint = 0;
  m_status.dwCheckPoint = 0;
  Report();
}

void ServiceStatus::StopPending(DWORD waitHintMs) {
  m_status.dwCurrentState = SERVICE_STOP_PENDING;
  m_status.dwControlsAccepted = 0;
  m_status.dwWaitHint = waitHintMs;
  ++m_status.dwCheckPoint;
  Report();
}

void ServiceStatus::Stopped(DWORD exitCode) {
  m_status.dwCurrentState = SERVICE_STOPPED;
  m_status.dwControlsAccepted = 0;
  m_status.dwWaitHint = 0;
  m_status.dwCheckPoint = 0;
  // A nonzero exit code is passed on as a service-specific code. For example, 3 gives
  // ERROR_SERVICE_SPECIFIC_ERROR with dwServiceSpecificExitCode 3.
  m_status.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  m_status.dwServiceSpecificExitCode = exitCode;
  Report();
}

void ServiceStatus::Report() {
  if (m_handle != nullptr) SetServiceStatus(m_handle, &m_status);
}

void SetServiceControlForward(ControlForward forward) {
  if (g_dispatch == nullptr) return;
  std::lock_guard lock(g_dispatch->mutex);
  g_dispatch->forward = std::move(forward);
}

bool RunServiceDispatcher(const wchar_t* name, ServiceMainFunction main) {
  Dispatch dispatch;
  dispatch.name = name;
  dispatch.main = std::move(main);
  g_dispatch = &dispatch;
  SERVICE_TABLE_ENTRYW table[] = {{dispatch.name.data(), &ServiceMain}, {nullptr, nullptr}};
  const bool ran = StartServiceCtrlDispatcherW(table) != FALSE;
  // dispatch lives in this stack frame, so the pointer is cleared once the dispatcher returns.
  g_dispatch = nullptr;
  return ran;
}

}  // namespace veltora::win32
