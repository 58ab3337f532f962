// The power-off the service asked for, kept across its own restart: the
// wall-clock deadline and the boot it was asked in, in one registry value
// under the service's key. A restarted service takes over a record of this
// boot whose deadline has not passed, and nothing else: never a power-off
// somebody else asked for, never one from before a reboot.
#pragma once

#include <cstdint>

#include "base/win32/win32_api.h"

namespace veltora::win32 {

// FILETIME units (100 ns since 1601, UTC).
struct PowerOffTimes {
  std::uint64_t deadline = 0;
  std::uint64_t boot = 0;
};

// Now on the wall clock, and when this boot began (now less the time since
// boot), both as FILETIME units.
std::uint64_t WallClockNow();
std::uint64_t BootTime();

// Whether recorded belongs to this boot (boot times within 10 s: the two
// clocks drift apart a little) and its deadline is still ahead of now.
bool StillPending(const PowerOffTimes& recorded, std::uint64_t now, std::uint64_t boot);

class PowerOffRecord {
 public:
  // root\subKey holds the value; the service's Parameters key by default.
  explicit PowerOffRecord(HKEY root = HKEY_LOCAL_MACHINE,
                          const wchar_t* subKey = kDefaultKey)
      : m_root(root), m_subKey(subKey) {}
  static constexpr wchar_t kDefaultKey[] =
      L"SYSTEM\\CurrentControlSet\\Services\\VeltoraService\\Parameters";
  static constexpr wchar_t kValueName[] = L"PowerOffPending";

  // False when nothing (readable) is recorded.
  bool Read(PowerOffTimes& times) const;
  // ERROR_SUCCESS or the registry's error.
  LSTATUS Write(const PowerOffTimes& times) const;
  void Remove() const;

 private:
  HKEY m_root;
  const wchar_t* m_subKey;
};

}  // namespace veltora::win32
