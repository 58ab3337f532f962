#include "app/win32/win32_window_context.h"

namespace veltora::win32 {

// Both are registered during static initialisation, before any window
// exists; the functions hand out the same id afterwards.
namespace {
const UINT g_serialNotify = RegisterWindowMessageW(L"CSerialWnd_DefaultComMsg");
const UINT g_taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
}  // namespace

UINT SerialNotifyMessage() {
  static const UINT id = g_serialNotify ? g_serialNotify
                                        : RegisterWindowMessageW(L"CSerialWnd_DefaultComMsg");
  return id;
}

UINT TaskbarCreatedMessage() {
  static const UINT id = g_taskbarCreated ? g_taskbarCreated
                                          : RegisterWindowMessageW(L"TaskbarCreated");
  return id;
}

}  // namespace veltora::win32
