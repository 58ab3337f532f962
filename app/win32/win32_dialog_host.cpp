/*
 * Hosts the application's dialog as a modal window through the Win32 API. DoModal loads the
 * IDD_MAIN template and sets a thread-local pointer and a CBT hook, so that CreateHook can
 * subclass the dialog window as it is created and SubclassProc can hand WM_CREATE to the dialog
 * object's OnCreate. DoModal then restores the class procedure and runs RunModalLoop until the
 * window context reports an end. DialogProc keeps the host pointer in DWLP_USER from WM_INITDIALOG
 * on and hands each message to Route, which calls the dialog object's handlers and returns their
 * results the way the dialog manager expects.
 */
#include "app/win32/win32_dialog_host.h"

#include "res/resource_ids.h"
#include "tray/win32/win32_tray_shell.h"

namespace veltora::win32 {

namespace {
// The host whose dialog is being created on this thread.
thread_local Win32AppPlatform* t_creating = nullptr;
constexpr ATOM kDialogClassAtom = 0x8002;  // WC_DIALOG
}  // namespace

void Win32AppPlatform::InitCommonControls(std::uint32_t classes) {
  INITCOMMONCONTROLSEX icc{};
  icc.dwSize = sizeof icc;  // 8
  icc.dwICC = classes;
  InitCommonControlsEx(&icc);
}

// Example: MB_OK with no icon bits gets MB_ICONEXCLAMATION added; MB_YESNO, or MB_OK with an icon
// bit already set, passes through unchanged.
UINT Win32AppPlatform::MessageBoxType(std::uint32_t type) {
  UINT result = type;
  if ((type & MB_TYPEMASK) == MB_OK && (type & MB_ICONMASK) == 0) result |= MB_ICONEXCLAMATION;
  return result;
}

int Win32AppPlatform::MessageBox(const Text& text, std::uint32_t type) {
  const std::wstring caption = ApplicationTitle();
  return MessageBoxW(nullptr, W(text), caption.c_str(), MessageBoxType(type));
}

// WM_CREATE of a dialog never reaches its dialog procedure, so the window is
// subclassed as it is created, the way the framework does it.
LRESULT CALLBACK Win32AppPlatform::CreateHook(int code, WPARAM wParam, LPARAM lParam) {
  Win32AppPlatform* self = t_creating;
  // Only the first dialog-class window created while t_creating is set is subclassed; once
  // m_dialogClassProc holds a procedure, later windows on this thread pass through untouched.
  if (code == HCBT_CREATEWND && self != nullptr && self->m_dialogClassProc == nullptr) {
    auto* create = reinterpret_cast<CBT_CREATEWNDW*>(lParam);
    // The class arrives as an atom in the pointer's place, so it is compared as an integer; a
    // class given by name never matches.
    const auto cls = reinterpret_cast<ULONG_PTR>(create->lpcs->lpszClass);
    if (cls == kDialogClassAtom) {
      HWND window = reinterpret_cast<HWND>(wParam);
      // The context learns the handle here, before WM_CREATE, so code run from OnCreate can
      // already reach the window.
      self->m_context.SetWindow(window);
      // The returned previous procedure is the dialog class's own; SubclassProc chains to it and
      // DoModal puts it back after creation.
      self->m_dialogClassProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
          window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Win32AppPlatform::SubclassProc)));
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK Win32AppPlatform::SubclassProc(HWND window, UINT message, WPARAM wParam,
                                                LPARAM lParam) {
  Win32AppPlatform* self = t_creating;
  if (self == nullptr) {
    // Creation has finished; the dialog procedure handles everything else.
    return DefDlgProcW(window, message, wParam, lParam);
  }
  // The class procedure runs first so the window is set up before OnCreate. A -1 from it means
  // creation failed, and the dialog object is not called.
  const LRESULT result = CallWindowProcW(self->m_dialogClassProc, window, message, wParam, lParam);
  if (message == WM_CREATE) {
    if (result == -1) return -1;
    // Returning -1 here makes the creation fail, so CreateDialogIndirectParamW returns null and
    // DoModal returns -1.
    return self->m_dialog->OnCreate();
  }
  return result;
}

int Win32AppPlatform::DoModal(CVeltoraDlg& dialog) {
  HINSTANCE instance = m_context.Instance();
  HRSRC found = FindResourceW(instance, MAKEINTRESOURCEW(IDD_MAIN), MAKEINTRESOURCEW(5));
  HGLOBAL loaded = found ? LoadResource(instance, found) : nullptr;
  auto* dialogTemplate = loaded ? static_cast<LPCDLGTEMPLATEW>(LockResource(loaded)) : nullptr;
  // A template that cannot be found, loaded or locked returns -1 before any host state is touched.
  if (dialogTemplate == nullptr) return -1;

  // These are set before the hook and the creation because the hook, SubclassProc and DialogProc
  // read them while CreateDialogIndirectParamW is still running.
  m_dialog = &dialog;
  m_dialogClassProc = nullptr;
  m_context.ResetEnd();
  t_creating = this;
  m_hook = SetWindowsHookExW(WH_CBT, &Win32AppPlatform::CreateHook, nullptr, GetCurrentThreadId());
  HWND window = CreateDialogIndirectParamW(instance, dialogTemplate, nullptr,
                                           &Win32AppPlatform::DialogProc,
                                           reinterpret_cast<LPARAM>(this));
  // The hook is removed as soon as creation returns, so windows created later are never inspected.
  UnhookWindowsHookEx(m_hook);
  m_hook = nullptr;
  if (window != nullptr) {
    // From here on the class procedure runs without the creation shim.
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_dialogClassProc));
  }
  t_creating = nullptr;
  // On failure the context and m_dialog are cleared, so nothing points at a window that does not
  // exist.
  if (window == nullptr) {
    m_context.SetWindow(nullptr);
    m_dialog = nullptr;
    return -1;
  }

  RunModalLoop(window);
  // The result is read before DestroyWindow. m_dialog stays set until afterwards, so the messages
  // of destruction still reach the dialog object.
  const int result = m_context.EndResult();
  DestroyWindow(window);
  m_context.SetWindow(nullptr);
  m_context.ResetEnd();
  m_dialog = nullptr;
  return result;
}

void Win32AppPlatform::RunModalLoop(HWND window) {
  // The dialog's template is visible; the framework's loop shows a window
  // that is not as soon as its queue first goes idle. A parked window stays
  // off screen all the same.
  bool showOnIdle = true;
  MSG msg{};
  while (!m_context.EndRequested()) {
    // PM_NOREMOVE only tests whether the queue is empty; the message stays queued for GetMessageW.
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      if (showOnIdle) {
        showOnIdle = false;
        if (!(GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE)) ShowWindow(window, SW_SHOWNORMAL);
        if (m_onIdle != nullptr) m_onIdle(m_onIdleData);
        // Going back to the loop's test lets an end requested by the idle callback stop the loop
        // before it blocks in GetMessageW.
        continue;
      }
    }
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      // WM_QUIT has been taken from the queue; posting it again with its exit code lets an
      // enclosing loop see it too.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (got == -1) break;
    const WindowMessage relayed{msg.message, msg.wParam, msg.lParam};
    // The dialog object sees each message first. Any other result, or a message IsDialogMessageW
    // does not take, is translated and dispatched as usual.
    if (m_dialog->PreTranslateMessage(relayed) == PreTranslateResult::kPassToDialog &&
        IsDialogMessageW(window, &msg)) {
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

INT_PTR CALLBACK Win32AppPlatform::DialogProc(HWND window, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // Messages that arrive before WM_INITDIALOG find no pointer and return FALSE, which leaves
    // them to the default handling.
    SetWindowLongPtrW(window, DWLP_USER, lParam);
  }
  auto* self = reinterpret_cast<Win32AppPlatform*>(GetWindowLongPtrW(window, DWLP_USER));
  if (self == nullptr || self->m_dialog == nullptr) return FALSE;
  return self->Route(window, message, wParam, lParam);
}

INT_PTR Win32AppPlatform::Route(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CVeltoraDlg& dialog = *m_dialog;
  // A dialog procedure returns its value through DWLP_MSGRESULT, and TRUE to mark the message
  // handled.
  const auto result = [window](LRESULT value) {
    SetWindowLongPtrW(window, DWLP_MSGRESULT, value);
    return TRUE;
  };
  // A registered message id is known only at run time, so it cannot be a case label and is tested
  // before the switch.
  if (message == SerialNotifyMessage()) {
    return result(dialog.OnSerialNotify(wParam, lParam));
  }
  switch (message) {
    case WM_INITDIALOG:
      return dialog.OnInitDialog() ? TRUE : FALSE;
    case WM_PAINT: {
      // Only the minimised window is painted here; otherwise FALSE leaves painting to the default
      // handling.
      if (!IsIconic(window)) return FALSE;
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      SendMessageW(window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
      RECT client{};
      GetClientRect(window, &client);
      const Point at = CVeltoraDlg::MinimisedIconPosition(
          client.right - client.left, client.bottom - client.top, GetSystemMetrics(SM_CXICON),
          GetSystemMetrics(SM_CYICON));
      DrawIcon(dc, at.x, at.y, m_context.Icon(dialog.OnQueryDragIcon()));
      EndPaint(window, &ps);
      return TRUE;
    }
    case WM_QUERYDRAGICON:
      // Returned directly, not through DWLP_MSGRESULT.
      return reinterpret_cast<INT_PTR>(m_context.Icon(dialog.OnQueryDragIcon()));
    case kWmIconNotify:
      return result(dialog.OnTrayNotify(wParam, lParam));
    case kWmShellRestarted:
      return result(dialog.m_trayIcon.OnShellRestarted());
    case WM_COMMAND:
      dialog.OnCommand(LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_TIMER:
      dialog.OnTimer(wParam);
      return TRUE;
    case WM_CLOSE:
      dialog.OnClose();
      return TRUE;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      if (header == nullptr || header->code != TTN_NEEDTEXTW) return FALSE;
      auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
      const char16_t* text = nullptr;
      // The tooltip reads the text after this call returns, so OnNeedTipText must hand out a
      // pointer that outlives it.
      if (!dialog.OnNeedTipText(static_cast<int>(header->idFrom), text)) return result(FALSE);
      info->lpszText = const_cast<wchar_t*>(reinterpret_cast<const wchar_t*>(text));
      return result(TRUE);
    }
    case WM_MOUSEMOVE:
      dialog.OnMouseMove();
      return FALSE;  // and on to the default handling
    case WM_MOUSELEAVE:
      return result(dialog.OnMouseLeave());
    case WM_DRAWITEM:
      return m_controls.DrawHelpButton(*reinterpret_cast<DRAWITEMSTRUCT*>(lParam)) ? TRUE : FALSE;
    case WM_SETCURSOR: {
      HWND over = reinterpret_cast<HWND>(wParam);
      // This applies only when the cursor is over a child control's client area. TRUE stops the
      // default cursor from replacing the one SetHelpCursor set.
      if (over != window && LOWORD(lParam) == HTCLIENT && m_controls.SetHelpCursor(over)) {
        return result(TRUE);
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

}  // namespace veltora::win32
