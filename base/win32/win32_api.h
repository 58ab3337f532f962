// The one way into the Windows headers for every Win32 adapter. winnt.h
// defines LANG_GERMAN and LANG_ENGLISH as macros, which would clash with the
// core's Language enum, so they go before any core header is read.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#undef LANG_GERMAN
#undef LANG_ENGLISH
#undef MessageBox
#undef SetWindowText
#undef SetDlgItemText
#undef GetSystemTime
#undef SetTimer
#undef KillTimer
#undef ModifyMenu
#undef GetCursorPos
#undef SetForegroundWindow
#undef TrackPopupMenu
#undef InitiateSystemShutdown
#undef AbortSystemShutdown
#undef EndDialog

#include <string>

#include "base/system_codes.h"

namespace veltora::win32 {

// The core's texts are UTF-16 like wchar_t on Windows.
inline const wchar_t* W(const Text& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
inline Text FromW(const wchar_t* text) {
  return text ? Text(reinterpret_cast<const char16_t*>(text)) : Text();
}

}  // namespace veltora::win32
