/*
 * Computes the wall-clock time and this boot's start in FILETIME units. A pending power-off is
 * stored as two 64-bit values, deadline then boot, in one binary registry value. StillPending
 * compares such a record with the current boot and time.
 */
#include "ups/win32/power_off_record.h"

namespace veltora::win32 {

namespace {
constexpr std::uint64_t kTicksPerMs = 10000;
// 10,000 ms in 100 ns ticks, so boot times up to 10 s apart count as the same boot.
constexpr std::uint64_t kBootTolerance = 10000 * kTicksPerMs;
}  // namespace

std::uint64_t WallClockNow() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// GetTickCount64 gives milliseconds since boot. After one hour it returns 3,600,000 ms, which is
// 36,000,000,000 ticks back from now.
std::uint64_t BootTime() { return WallClockNow() - GetTickCount64() * kTicksPerMs; }

bool StillPending(const PowerOffTimes& recorded, std::uint64_t now, std::uint64_t boot) {
  // Absolute difference in unsigned arithmetic, so either order of the two boot times gives the
  // same distance.
  const std::uint64_t apart = recorded.boot > boot ? recorded.boot - boot : boot - recorded.boot;
  return apart <= kBootTolerance && recorded.deadline > now;
}

bool PowerOffRecord::Read(PowerOffTimes& times) const {
  std::uint64_t data[2] = {};
  DWORD type = 0;
  DWORD size = sizeof data;
  // A value of any other size is treated as nothing recorded.
  if (RegGetValueW(m_root, m_subKey, kValueName, RRF_RT_REG_BINARY, &type, data, &size) !=
          ERROR_SUCCESS ||
      size != sizeof data)
    return false;
  times.deadline = data[0];
  times.boot = data[1];
  return true;
}

LSTATUS PowerOffRecord::Write(const PowerOffTimes& times) const {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(m_root, m_subKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                                   nullptr);
  if (status != ERROR_SUCCESS) return status;
  const std::uint64_t data[2] = {times.deadline, times.boot};
  status = RegSetValueExW(key, kValueName, 0, REG_BINARY, reinterpret_cast<const BYTE*>(data),
                          sizeof data);
  RegCloseKey(key);
  return status;
}

void PowerOffRecord::Remove() const { RegDeleteKeyValueW(m_root, m_subKey, kValueName); }

}  // namespace veltora::win32
