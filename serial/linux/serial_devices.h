// The serial devices present on this machine, for choosing a UPS port:
// ttyS with a real UART, ttyUSB and ttyACM, with their /dev/serial/by-id
// names, and the COM names the settings map to them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/system_codes.h"

namespace veltora {

struct SerialDevice {
  std::string path;                 // /dev/ttyUSB0
  std::vector<std::string> byId;    // /dev/serial/by-id/... naming it
  std::vector<std::string> comNames;  // COM names that open it (Ports key or COMn → ttyS(n-1))
};

// devRoot and sysRoot stand in for /dev and /sys in tests.
std::vector<SerialDevice> ListSerialDevices(const std::map<Text, std::string>& ports,
                                            const std::string& devRoot = "/dev",
                                            const std::string& sysRoot = "/sys");

// The first COM name (COM1 … COM255) that the Ports key does not use and
// whose default device (/dev/ttyS<n-1>) is no real UART; empty when none.
std::string FreeComName(const std::map<Text, std::string>& ports,
                        const std::string& sysRoot = "/sys");

// True for /dev/ttyS<n> backed by a real UART (its sysfs type is not 0).
bool IsRealUart(const std::string& ttySName, const std::string& sysRoot = "/sys");

}  // namespace veltora
