/*
 * Maps the core's timers onto window timers of the context's current window, read at each call,
 * and maps its clock onto the UTC system time, copying SYSTEMTIME field by field.
 */
#include "app/win32/win32_timers.h"

namespace veltora::win32 {

void Win32Timers::SetTimer(std::uint32_t id, std::uint32_t elapseMs) {
  ::SetTimer(m_context.Window(), id, elapseMs, nullptr);
}

void Win32Timers::KillTimer(std::uint32_t id) { ::KillTimer(m_context.Window(), id); }

SystemTime Win32Clock::GetSystemTime() {
  SYSTEMTIME st{};
  ::GetSystemTime(&st);
  return SystemTime{st.wYear,   st.wMonth,  st.wDayOfWeek, st.wDay,
                    st.wHour,   st.wMinute, st.wSecond,    st.wMilliseconds};
}

}  // namespace veltora::win32
