// The device the NUT driver opens: the port exactly as root's ups.conf names it.
#pragma once

#include "serial/linux/port_names.h"

namespace veltora {

// A device path below /dev, or COM1..COM255 by the fixed rule COMn ->
// /dev/ttyS(n-1). No other file takes part: the driver opens its port as
// root, and the settings file's Ports key is writable for the dialout group.
PortResolver DriverPortResolver();

}  // namespace veltora
