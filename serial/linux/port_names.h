// Turns the port name the settings hold into the device node to open.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/system_codes.h"

namespace veltora {

// nullopt: the name denotes no serial device we are willing to open.
using PortResolver = std::function<std::optional<std::string>(const Text& portName)>;

// "COM1" … "COM255" (any case) → /dev/ttyS0 … /dev/ttyS254; an absolute path
// under /dev/ → itself; anything else → nullopt.
std::optional<std::string> DefaultPortResolver(const Text& name);

// Looks the name up in mapping first (keys compared without regard to case),
// then falls back to DefaultPortResolver. Mapped paths must lie under /dev/ as
// well; a mapping to anywhere else resolves to nothing rather than silently
// opening the default port of that name.
PortResolver MakePortResolver(std::map<Text, std::string> mapping);

// UTF-8 form of a port name; nullopt for unpaired surrogates or NUL.
std::optional<std::string> PortNameToUtf8(const Text& name);

// True for an absolute path below /dev/ without "." or ".." components.
bool IsDevicePath(const std::string& path);

}  // namespace veltora
