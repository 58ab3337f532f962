// Who holds a serial port: a port has one owner (the tray program or the
// service), and the one that cannot open it says which process has it.
#pragma once

#include <string>

namespace veltora {

// " (held by process 1234, veltorad)", " (held by process 1234)", or "" when
// no holder can be found. Looks at the flock() locks in /proc/locks, which
// every open of ours takes, then at the descriptors in /proc/*/fd that this
// process may read.
std::string DescribePortHolder(const std::string& devicePath);

}  // namespace veltora
