/* The floor of the reaction path, for the latency benchmark: the least a
 * program can do between a battery telegram on a serial line and logind's
 * ScheduleShutdown. It waits for the line with poll, reads whatever is
 * queued, and when the last byte of a 24-byte frame arrives sends
 * ScheduleShutdown("dry-poweroff") for a battery telegram or
 * CancelScheduledShutdown for a mains one, over sd-bus on the system bus,
 * waiting for each reply. No framing checks, no timers, no UI: what it
 * costs is the tty layer plus one D-Bus call.
 *
 *   floor_client DEVICE     prints "ready" once the line is open and the
 *                           bus connected; runs until SIGTERM or stdin closes */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <systemd/sd-bus.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum { kFrame = 24, kBatteryBit = 0x08 };

static int Call(sd_bus* bus, int battery) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = NULL;
  int rc;
  if (battery) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t when = (uint64_t)now.tv_sec * 1000000u + (uint64_t)now.tv_nsec / 1000u + 300000000u;
    rc = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager", "ScheduleShutdown", &error, &reply,
                            "st", "dry-poweroff", when);
  } else {
    rc = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager", "CancelScheduledShutdown", &error,
                            &reply, "");
  }
  if (rc < 0) fprintf(stderr, "floor_client: %s\n", error.message ? error.message : strerror(-rc));
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return rc;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: floor_client DEVICE\n");
    return 2;
  }
  int fd = open(argv[1], O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "floor_client: %s: %s\n", argv[1], strerror(errno));
    return 1;
  }
  struct termios t;
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    cfsetspeed(&t, B9600);
    tcsetattr(fd, TCSANOW, &t);
  }
  sd_bus* bus = NULL;
  int rc = sd_bus_open_system(&bus);
  if (rc < 0) {
    fprintf(stderr, "floor_client: system bus: %s\n", strerror(-rc));
    return 1;
  }
  printf("ready\n");
  fflush(stdout);

  unsigned char frame[kFrame];
  size_t have = 0;
  struct pollfd fds[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;  /* stdin closed */
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) break;
    unsigned char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    for (ssize_t i = 0; i < n; ++i) {
      frame[have++] = buf[i];
      if (have == kFrame) {
        Call(bus, (frame[2] & kBatteryBit) != 0);
        have = 0;
      }
    }
  }
  sd_bus_flush_close_unref(bus);
  close(fd);
  return 0;
}
