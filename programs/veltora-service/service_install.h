// Installs and removes VeltoraService with the control manager: the account
// (LocalService with its service SID, SeShutdownPrivilege as a required
// privilege), automatic start, recovery actions, the event source, and the
// registry keys only administrators may change.
#pragma once

#include <string>

namespace veltora::win32 {

// 0 on success, otherwise 1 with one line on stderr.
int InstallService(bool start);
int UninstallService();

}  // namespace veltora::win32
