/*
 * Turns one UPS's ups.conf section and the command-line -x options into a NutDriverConfig,
 * checking each setting as it goes. BuildDriverConfig first rejects any read problem in the global
 * part or in this UPS's section. It then passes each section entry, followed by each option,
 * through Apply. A later option therefore overwrites a port, delay or flag that the file set,
 * while default. and override. pairs pile up in fixedInfo. The first bad setting stops the build
 * and its one-line message is returned; the missing-port check comes last, after both sources have
 * had their say.
 */
#include "ups/nut_driver_config.h"

#include <cstdint>
#include <string_view>

namespace veltora {

namespace {

// Settings every NUT driver takes, which this one accepts and leaves to
// upsdrvctl or ignores: it has no polling, no shutdown order and no port lock
// of its own beyond the exclusive open.
constexpr std::string_view kCommonKeys[] = {"desc",        "sdorder", "maxstartdelay", "nolock",
                                            "ignorelb",    "synchronous", "user",     "group",
                                            "pollinterval", "chroot", "sddelay",     "retry"};

// Takes plain decimal digits only, with no sign or spaces. The ten-digit limit keeps the 64-bit
// sum from overflowing before the range check, so "4294967296" is read in full and then refused as
// above UINT32_MAX.
std::optional<std::uint32_t> ParseSeconds(const std::string& text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// One setting; an error line on a bad one.
std::optional<std::string> Apply(const std::string& key, const std::optional<std::string>& value,
                                 const std::string& where, NutDriverConfig& config) {
  const auto needValue = [&]() -> std::optional<std::string> {
    return where + key + " needs a value (" + key + " = ...)";
  };
  // The driver key only has to name this driver; it stores nothing in config.
  if (key == "driver") {
    if (!value) return needValue();
    if (*value != kNutDriverName)
      return where + "this section is for the driver " + *value + ", not for " + kNutDriverName;
    return std::nullopt;
  }
  if (key == "port") {
    // An empty value counts as missing, because the build later requires a non-empty port.
    if (!value || value->empty()) return needValue();
    config.port = *value;
    return std::nullopt;
  }
  if (key == "shutdown_delay") {
    if (!value) return needValue();
    const auto seconds = ParseSeconds(*value);
    if (!seconds)
      return where + "shutdown_delay \"" + *value + "\" is not a number of seconds";
    config.shutdownDelay = *seconds;
    return std::nullopt;
  }
  if (key == "abort_on_mains") {
    if (!value) return needValue();
    // Only the exact strings 0 and 1 pass; "true" or "01" are errors.
    if (*value != "0" && *value != "1")
      return where + "abort_on_mains \"" + *value + "\" must be 0 or 1";
    config.abortOnMains = *value == "1";
    return std::nullopt;
  }
  // The rest of the key after the prefix is the variable, so override.battery.charge gives
  // battery.charge. Both prefixes feed the same list in the order met, and a repeated name adds a
  // second pair.
  for (const std::string_view prefix : {std::string_view("default."), std::string_view("override.")}) {
    if (key.starts_with(prefix)) {
      const std::string name = key.substr(prefix.size());
      if (!value) return needValue();
      // ups.status and driver.* are refused because the driver reports these itself.
      if (name.empty() || name == "ups.status" || name.starts_with("driver."))
        return where + key + " cannot be set: " + (name.empty() ? "no variable named" : name + " is the driver's own");
      config.fixedInfo.emplace_back(name, *value);
      return std::nullopt;
    }
  }
  // Common keys are accepted with or without a value and change nothing in config.
  for (const std::string_view common : kCommonKeys) {
    if (key == common) return std::nullopt;
  }
  return where + "'" + key + "' is not a setting of the " + kNutDriverName + " driver";
}

}  // namespace

NutDriverOption SplitDriverOption(const std::string& text) {
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos) return {text, std::nullopt};
  return {text.substr(0, eq), text.substr(eq + 1)};
}

std::optional<std::string> BuildDriverConfig(const UpsConf& conf, const std::string& upsName,
                                             const std::vector<NutDriverOption>& options,
                                             NutDriverConfig& config) {
  // Reset first, so nothing from an earlier call survives into this result, even on failure.
  config = NutDriverConfig{};
  for (const UpsConfProblem& problem : conf.problems) {
    // A problem before any section (empty section name) or inside this UPS's section aborts the
    // build; problems in other UPS sections are ignored.
    if (problem.section.empty() || problem.section == upsName)
      return "ups.conf line " + std::to_string(problem.line) + " " + problem.reason;
  }
  const UpsConfSection* section = conf.Find(upsName);
  if (section == nullptr) return "no section [" + upsName + "] in ups.conf";
  for (const UpsConfEntry& entry : section->entries) {
    const std::string where = "ups.conf line " + std::to_string(entry.line) + ": ";
    if (auto error = Apply(entry.key, entry.value, where, config)) return error;
  }
  for (const NutDriverOption& option : options) {
    // Options have no file line, so their messages start with "-x: " instead.
    if (auto error = Apply(option.first, option.second, "-x: ", config)) return error;
  }
  if (config.port.empty()) return "no port for [" + upsName + "] in ups.conf (port = COM1 or a device path)";
  return std::nullopt;
}

}  // namespace veltora
