// The framework's message box: the text, the buttons and icon of a Windows
// message box type, and the program's name, "Veltora", as the caption (the
// Windows program's file name without extension). The window's icon is the
// application's. Usable before any window exists.
#pragma once

#include <cstdint>
#include <functional>

#include "base/system_codes.h"

class QWidget;

namespace veltora::qt {

// Dialog results, as the Windows message box returns them.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdRetry = 4;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// Shows the box modally and returns the button chosen. A box of type MB_OK
// without an icon of its own gets the warning icon, as the framework adds it.
int ShowMessageBox(const Text& text, std::uint32_t type, QWidget* parent = nullptr);

// Tests and headless runs replace the box: while a hook is set, it is called
// instead of showing anything and its result is returned. Returns the hook
// that was set before.
using MessageBoxHook = std::function<int(const Text& text, std::uint32_t type)>;
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

}  // namespace veltora::qt

using veltora::qt::ShowMessageBox;
