/*
 * Turns SIGTERM and SIGINT into bytes on a pipe, so the event loop reacts outside signal context.
 * The handler only writes a byte, main watches TerminationSignalFd, and DrainTerminationSignals
 * empties the pipe.
 */
#include "programs/veltora/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace veltora {

namespace {

int g_signalPipe[2] = {-1, -1};

extern "C" void OnTerminationSignal(int /*signo*/) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(g_signalPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

bool InstallTerminationSignals() {
  // Non-blocking, so a full pipe drops the byte instead of stalling the handler, and the drain
  // loop stops once the pipe is empty.
  if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return sigaction(SIGTERM, &action, nullptr) == 0 && sigaction(SIGINT, &action, nullptr) == 0;
}

int TerminationSignalFd() { return g_signalPipe[0]; }

void DrainTerminationSignals() {
  char buffer[16];
  while (read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
  }
}

}  // namespace veltora
