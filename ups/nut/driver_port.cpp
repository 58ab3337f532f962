/*
 * Gives the NUT driver the default port resolver, unchanged.
 */
#include "ups/nut/driver_port.h"

namespace veltora {

PortResolver DriverPortResolver() { return DefaultPortResolver; }

}  // namespace veltora
