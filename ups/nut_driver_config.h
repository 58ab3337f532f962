// The veltora driver's settings from its ups.conf section and -x options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ups/nut_ups_conf.h"

namespace veltora {

inline constexpr char kNutDriverName[] = "veltora";

struct NutDriverConfig {
  std::string port;                             // COMn or a device path
  std::optional<std::uint32_t> shutdownDelay;   // seconds; none: the settings file's
  std::optional<bool> abortOnMains;             // none: the settings file's
  // default.<var> and override.<var>: variables the driver reports as given.
  std::vector<std::pair<std::string, std::string>> fixedInfo;
};

// A -x option: key=value, or a bare key for a flag.
using NutDriverOption = std::pair<std::string, std::optional<std::string>>;
NutDriverOption SplitDriverOption(const std::string& text);

// Reads the section of upsName, then the -x options over it. On failure
// returns one line saying what is wrong, naming the file's line where there
// is one.
std::optional<std::string> BuildDriverConfig(const UpsConf& conf, const std::string& upsName,
                                             const std::vector<NutDriverOption>& options,
                                             NutDriverConfig& config);

}  // namespace veltora
