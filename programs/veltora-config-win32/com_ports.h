// The COM ports present, with the names Device Manager shows for them.
#pragma once

#include <string>
#include <vector>

namespace veltora::win32 {

struct ComPort {
  std::wstring name;          // COM3
  std::wstring friendlyName;  // "USB Serial Port (COM3)"; empty when unknown
};

// Sorted by port number; from the Ports device class, and from the serial
// device map for any port the device class does not list.
std::vector<ComPort> ListComPorts();

}  // namespace veltora::win32
