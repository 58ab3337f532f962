// What veltorad tells about itself while it runs: the link, mains or battery
// since when, a pending power-off. Written by the service as a small
// key=value file in its runtime folder (atomically, so a reader never sees
// half of it) and read back by veltora-config status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace veltora {

struct ServiceState {
  // One word: no-port, port-closed, waiting, online, on-battery, link-lost.
  std::string state;
  std::uint64_t sinceUsec = 0;     // wall clock, when state began
  std::uint64_t powerOffUsec = 0;  // the power-off this service scheduled, 0: none
  bool dryRun = false;
  std::string port;                // "COM1 (/dev/ttyS0)"
  long pid = 0;
};

inline constexpr char kStateFileName[] = "state";
// A DWORD in the settings key, veltorad's alone: 1 rehearses every power-off
// (logind's "dry-poweroff"). Read at start; veltora-config restarts the
// service when it changes.
inline constexpr char16_t kValueDryRun[] = u"Dry Run";

std::string FormatState(const ServiceState& state);
// Unknown keys are skipped (a newer service may add some); nullopt when the
// state or the pid is missing.
std::optional<ServiceState> ParseState(const std::string& text);

// One line for people and for systemctl status (STATUS=).
std::string DescribeState(const ServiceState& state);
// "2026-12-17 17:05:12 UTC" in the local time zone.
std::string LocalTimeText(std::uint64_t usec);

// Written as folder/state through a temporary and a rename, mode 0644;
// false with the reason in error.
bool WriteStateFile(const std::string& folder, const std::string& text, std::string& error);

}  // namespace veltora
