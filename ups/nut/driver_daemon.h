// Starting the way upsdrvctl expects of a NUT driver: the started process
// returns once the driver is ready (or has failed, with one line), while
// the driver itself goes on in the background, away from upsdrvctl's output
// pipe, as the user NUT's daemons run as.
#pragma once

#include <string>

namespace veltora {

// A failure that has been reported on stderr already.
inline constexpr char kSilentFailure[] = "\x01";

// Forks. The parent waits for Report and ends: status 0 when ready,
// otherwise 1 after printing the reason. False when the fork failed.
bool Background();
// Tells the waiting parent: "" for ready, otherwise why not (printed here
// when nobody waits). Only the first report counts.
void Report(const std::string& error);
bool Reported();
// Leaves upsdrvctl's output pipe: standard input, output and error go to
// /dev/null, unless stderr is the journal's stream (nut-driver@.service).
// True when they were redirected, so logging has to go elsewhere.
bool LeaveOutputs();
// Switches from root to user (and its groups); "" or why not. Does nothing
// when not running as root or when the user is root.
std::string DropPrivileges(const std::string& user);

}  // namespace veltora
