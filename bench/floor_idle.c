/* The floor of the idle cost at one telegram a second, for the veltorad
 * benchmark: the least a program can do that watches a UPS line as veltorad
 * does. It waits for the line with poll, reads what is queued in one read,
 * and after each complete 24-byte frame runs a 200 ms timer (veltorad's
 * pulse) as poll's time-out: two wake-ups a telegram, nothing else. No
 * framing checks, no D-Bus, no journal.
 *
 * With --lazy-pulse the pulse has no time-out of its own: a pulse that is
 * over ends at the next wake-up, as veltorad's does. One wake-up a telegram.
 *
 *   floor_idle [--lazy-pulse] DEVICE
 *                           prints "ready" once the line is open; runs until
 *                           SIGTERM */
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "floor_line.h"

enum { kFrame = 24, kPulseMs = 200 };

static int64_t NowMs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

int main(int argc, char** argv) {
  const int lazy = argc == 3 && strcmp(argv[1], "--lazy-pulse") == 0;
  if (argc != 2 + lazy || strcmp(argv[1], "--help") == 0) {
    fprintf(stderr, "usage: floor_idle [--lazy-pulse] DEVICE\n");
    return 2;
  }
  const char* device = argv[1 + lazy];
  const int fd = OpenFloorLine("floor_idle", device);
  if (fd < 0) return 1;
  printf("ready\n");
  fflush(stdout);

  unsigned got = 0;
  int64_t pulseEnd = -1; /* the pulse's end, or -1 when none runs */
  for (;;) {
    int timeout = -1;
    if (pulseEnd >= 0 && !lazy) {
      const int64_t left = pulseEnd - NowMs();
      timeout = left > 0 ? (int)left : 0;
    }
    struct pollfd pfd = {fd, POLLIN, 0};
    const int n = poll(&pfd, 1, timeout);
    /* A lazy pulse that is over ends before the telegram that woke us. */
    if (lazy && pulseEnd >= 0 && NowMs() >= pulseEnd) pulseEnd = -1;
    if (n < 0 && errno != EINTR) return 1;
    if (n == 0) {
      pulseEnd = -1; /* the pulse ended */
      continue;
    }
    if (n < 0) continue;
    if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) return 1;
    unsigned char buffer[256];
    const ssize_t r = read(fd, buffer, sizeof buffer);
    if (r <= 0) continue;
    got += (unsigned)r;
    if (got >= kFrame) {
      got %= kFrame;
      if (pulseEnd < 0) pulseEnd = NowMs() + kPulseMs;
    }
  }
}
