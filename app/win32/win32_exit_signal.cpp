#include "app/win32/win32_exit_signal.h"

#include <sddl.h>

#include "app/instance_guard.h"
#include "res/resource_ids.h"

namespace veltora::win32 {

namespace {
// SYSTEM and the Administrators group may signal; everyone may only wait
// (so the owner cannot open it up to other users, and no ordinary user can
// end another's copy).
constexpr wchar_t kExitEventAccess[] = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00100000;;;WD)";
}  // namespace

std::wstring Win32ExitSignal::NameFor(DWORD processId) {
  std::wstring name = L"Global\\";
  for (const char16_t* c = INSTANCE_GUID; *c != u'\0'; ++c) name.push_back(static_cast<wchar_t>(*c));
  return name + L"_Exit_" + std::to_wstring(processId);
}

Win32ExitSignal::Win32ExitSignal(const WindowContext& context) : m_context(context) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kExitEventAccess, SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const std::wstring name = NameFor(GetCurrentProcessId());
  m_event = CreateEventW(&attributes, TRUE, FALSE, name.c_str());
  const DWORD error = GetLastError();
  LocalFree(descriptor);
  if (m_event != nullptr && error == ERROR_ALREADY_EXISTS) {
    // Made by someone else, with an access list not ours: not listened to.
    CloseHandle(m_event);
    m_event = nullptr;
  }
  if (m_event == nullptr) return;
  if (!RegisterWaitForSingleObject(&m_wait, m_event, &Win32ExitSignal::OnSignalled, this,
                                   INFINITE, WT_EXECUTEONLYONCE)) {
    m_wait = nullptr;
  }
}

Win32ExitSignal::~Win32ExitSignal() {
  // Waits for a callback under way before the event goes.
  if (m_wait != nullptr) UnregisterWaitEx(m_wait, INVALID_HANDLE_VALUE);
  if (m_event != nullptr) CloseHandle(m_event);
}

void CALLBACK Win32ExitSignal::OnSignalled(void* self, BOOLEAN /*timedOut*/) {
  // A thread-pool thread: it only posts, as the tray menu's exit would.
  const auto* signal = static_cast<Win32ExitSignal*>(self);
  HWND window = signal->m_context.Window();
  if (window != nullptr) PostMessageW(window, WM_COMMAND, ID_TRAY_EXIT, 0);
}

}  // namespace veltora::win32
