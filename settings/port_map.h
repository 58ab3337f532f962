// The Ports key of the settings: a port name mapped to what it stands for,
// a device path on Linux or a NUT server's UPS on every platform:
//   [HKEY_LOCAL_MACHINE\Software\Orlan\Veltora\Ports]
//   "COM9"="nut://nas.local/ups"
#pragma once

#include <optional>

#include "base/system_codes.h"
#include "settings/registry.h"

namespace veltora {

inline constexpr char16_t kPortMapKeyPath[] = u"Software\\Orlan\\Veltora\\Ports";

// The text the Ports key maps the name to (value names compare without
// regard to case, as the registry's do); nullopt when there is none or it is
// not a string.
std::optional<Text> ReadMappedPort(IRegistry& registry, const Text& port);

}  // namespace veltora
