/*
 * Runs the settings dialog with nothing on screen. A message-only window stands in for the
 * dialog's window, and DoModal calls the dialog's OnCreate and OnInitDialog, then pumps messages
 * until EndModal. Handle routes each message: serial notifications go to the dialog and then the
 * serial hook. Timers below kServiceTimerBase go to the dialog, and the rest go to the timer hook.
 * The private control message goes to the control hook. The WindowContext receives the handle in
 * Create and loses it on destruction, and m_dialog is set only during the modal run.
 */
#include "app/win32/win32_service_host.h"

#include "app/veltora_dlg.h"

namespace veltora::win32 {

namespace {
constexpr wchar_t kClassName[] = L"VeltoraServiceWindow";
constexpr UINT kControlMessage = WM_APP + 1;
}  // namespace

Win32ServiceHost::Win32ServiceHost(WindowContext& context, ServiceHostHooks hooks)
    : m_context(context), m_hooks(std::move(hooks)) {}

Win32ServiceHost::~Win32ServiceHost() {
  if (m_window != nullptr) {
    // The handle is withdrawn from the context first, so an adapter reading it, the serial worker
    // included, no longer posts to a window being destroyed.
    m_context.SetWindow(nullptr);
    DestroyWindow(m_window);
  }
}

bool Win32ServiceHost::Create() {
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = &Win32ServiceHost::WindowProc;
  cls.hInstance = m_context.Instance();
  cls.lpszClassName = kClassName;
  // A class already registered by an earlier host in the same process is reused.
  if (RegisterClassExW(&cls) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  // A message-only window: never shown, never enumerated, no desktop needed.
  m_window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             m_context.Instance(), this);
  if (m_window == nullptr) return false;
  m_context.SetWindow(m_window);
  return true;
}

void Win32ServiceHost::SetMainWindow(CVeltoraDlg* dialog) {
  if (m_hooks.mainWindow) m_hooks.mainWindow(dialog);
}

int Win32ServiceHost::MessageBox(const Text& text, std::uint32_t) {
  if (m_hooks.message) m_hooks.message(text);
  return IDOK;
}

int Win32ServiceHost::DoModal(CVeltoraDlg& dialog) {
  if (m_window == nullptr) return -1;
  // The end request is cleared before and after the run, so a result left over from one run cannot
  // end the next one at once.
  m_context.ResetEnd();
  if (dialog.OnCreate() == -1) return -1;
  m_dialog = &dialog;
  dialog.OnInitDialog();
  if (m_hooks.initialised) m_hooks.initialised(dialog);
  MSG msg{};
  while (!m_context.EndRequested()) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    // 0 means WM_QUIT and -1 a GetMessage failure; either one ends the loop with whatever end
    // result the context currently holds.
    if (got == 0 || got == -1) break;
    DispatchMessageW(&msg);
  }
  // Cleared before the hook, so a message handled after the run finds no dialog to call.
  m_dialog = nullptr;
  if (m_hooks.windowDestroyed) m_hooks.windowDestroyed();
  const int result = m_context.EndResult();
  m_context.ResetEnd();
  return result;
}

void Win32ServiceHost::EndModal(int result) {
  m_context.RequestEnd(result);
  // Wakes GetMessage, so the loop sees the request.
  PostMessageW(m_window, WM_NULL, 0, 0);
}

bool Win32ServiceHost::PostControl(DWORD control) {
  return m_window != nullptr && PostMessageW(m_window, kControlMessage, control, 0) != FALSE;
}

LRESULT CALLBACK Win32ServiceHost::WindowProc(HWND window, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    // The host pointer passed to CreateWindowExW is stored on the first message. Messages arriving
    // before WM_NCCREATE find no host and go to DefWindowProcW.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32ServiceHost*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  return self->Handle(window, message, wParam, lParam);
}

LRESULT Win32ServiceHost::Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The serial notification number is registered at run time, so it cannot be a case label and is
  // tested before the switch.
  if (message == SerialNotifyMessage()) {
    if (m_dialog != nullptr) {
      m_dialog->OnSerialNotify(wParam, lParam);
      if (m_hooks.serial) m_hooks.serial(wParam, lParam);
    }
    return 0;
  }
  switch (message) {
    case WM_TIMER:
      // Example: an id of 0x7000 or above goes to the service's timer hook. Id 1 goes to the
      // dialog's OnTimer, but only during the modal run.
      if (wParam >= kServiceTimerBase) {
        if (m_hooks.timer) m_hooks.timer(wParam);
      } else if (m_dialog != nullptr) {
        m_dialog->OnTimer(wParam);
      }
      return 0;
    case kControlMessage:
      if (m_hooks.control) m_hooks.control(static_cast<DWORD>(wParam));
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace veltora::win32
