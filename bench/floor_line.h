/* The UPS line as every floor opens it: read-only, non-blocking, raw at
 * 9600 baud. Returns the descriptor, or -1 after one line on stderr. */
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>

static inline int OpenFloorLine(const char* program, const char* device) {
  const int fd = open(device, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "%s: %s: %s\n", program, device, strerror(errno));
    return -1;
  }
  struct termios t;
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    cfsetspeed(&t, B9600);
    tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}
