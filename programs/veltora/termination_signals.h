// SIGTERM and SIGINT as a readable pipe, so the event loop ends the run as
// the exit command does.
#pragma once

namespace veltora {

// Installs the handlers; false (errno set) when that fails.
bool InstallTerminationSignals();
// Readable after a signal arrived; DrainTerminationSignals empties it.
int TerminationSignalFd();
void DrainTerminationSignals();

}  // namespace veltora
