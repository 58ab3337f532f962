// The password a nut:// user logs in with, from a file that only this
// program's own user can read: the service user's for veltorad, the user's own
// for the tray program.
#pragma once

#include <string>

#include "serial/nut_channel.h"

namespace veltora {

// The desktop programs': $VELTORA_NUT_PASSWORD when set, otherwise
// $XDG_CONFIG_HOME/veltora/nut.password (~/.config/... without it).
std::string DefaultNutPasswordPath();
// The service's: $VELTORA_NUT_PASSWORD when set, otherwise
// /etc/veltora/nut.password.
std::string ServiceNutPasswordPath();

// The first line of the file, or one line saying why there is none. Refused:
// a symlink, anything but a regular file of at most 4 KiB, a file owned by
// another user, and a file that group or others may read or write.
NutChannel::Password ReadNutPasswordFile(const std::string& path);

}  // namespace veltora
