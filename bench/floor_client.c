/* The floor of the reaction path, for the latency benchmark: the least a
 * program can do between a battery telegram on a serial line and logind's
 * ScheduleShutdown. It waits for the line with poll, reads whatever is
 * queued, and when the last byte of a 24-byte frame arrives sends
 * ScheduleShutdown("dry-poweroff") for a battery telegram or
 * CancelScheduledShutdown for a mains one, over sd-bus on the system bus,
 * waiting for each reply. No framing checks, no timers, no UI: what it
 * costs is the tty layer plus one D-Bus call.
 *
 * With --same-calls it makes the calls Veltora makes instead: it reads the
 * ScheduledShutdown property first, then sends SetWallMessage and
 * ScheduleShutdown back to back and waits for both replies (on mains: the
 * property, then the cancel). That is the least a program can do that keeps
 * an earlier power-off and sets the wall message.
 *
 *   floor_client [--same-calls] DEVICE
 *                           prints "ready" once the line is open and the
 *                           bus connected; runs until SIGTERM or stdin closes */
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include "floor_line.h"

enum { kFrame = 24, kBatteryBit = 0x08 };

#define LOGIND "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager"

static int g_answered;

static int OnReply(sd_bus_message* reply, void* userdata, sd_bus_error* error) {
  (void)userdata;
  (void)error;
  const sd_bus_error* failed = sd_bus_message_get_error(reply);
  if (failed) fprintf(stderr, "floor_client: %s\n", failed->message ? failed->message : failed->name);
  ++g_answered;
  return 0;
}

static void ReadSchedule(sd_bus* bus) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = NULL;
  int rc = sd_bus_get_property(bus, LOGIND, "ScheduledShutdown", &error, &reply, "(st)");
  if (rc < 0) fprintf(stderr, "floor_client: %s\n", error.message ? error.message : strerror(-rc));
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
}

static uint64_t InFiveMinutes(void) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return (uint64_t)now.tv_sec * 1000000u + (uint64_t)now.tv_nsec / 1000u + 300000000u;
}

/* The wall message and the schedule on the wire at once, then both replies. */
static void ScheduleWithWallMessage(sd_bus* bus) {
  g_answered = 0;
  int sent = 0;
  sent += sd_bus_call_method_async(bus, NULL, LOGIND, "SetWallMessage", OnReply, NULL, "sb",
                                   "USV hat auf Akku-Betrieb umgeschaltet", 1) >= 0;
  sent += sd_bus_call_method_async(bus, NULL, LOGIND, "ScheduleShutdown", OnReply, NULL, "st",
                                   "dry-poweroff", InFiveMinutes()) >= 0;
  while (g_answered < sent) {
    int rc = sd_bus_process(bus, NULL);
    if (rc == 0) rc = sd_bus_wait(bus, UINT64_MAX);
    if (rc < 0 && rc != -EINTR) break;
  }
}

static int Call(sd_bus* bus, int battery) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = NULL;
  int rc;
  if (battery) {
    rc = sd_bus_call_method(bus, LOGIND, "ScheduleShutdown", &error, &reply, "st", "dry-poweroff",
                            InFiveMinutes());
  } else {
    rc = sd_bus_call_method(bus, LOGIND, "CancelScheduledShutdown", &error, &reply, "");
  }
  if (rc < 0) fprintf(stderr, "floor_client: %s\n", error.message ? error.message : strerror(-rc));
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return rc;
}

int main(int argc, char** argv) {
  const int sameCalls = argc == 3 && strcmp(argv[1], "--same-calls") == 0;
  if (argc != 2 + sameCalls || argv[argc - 1][0] == '-') {
    fprintf(stderr, "usage: floor_client [--same-calls] DEVICE\n");
    return 2;
  }
  const char* device = argv[argc - 1];
  const int fd = OpenFloorLine("floor_client", device);
  if (fd < 0) return 1;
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
        const int battery = (frame[2] & kBatteryBit) != 0;
        if (!sameCalls) {
          Call(bus, battery);
        } else {
          ReadSchedule(bus);
          if (battery) {
            ScheduleWithWallMessage(bus);
          } else {
            Call(bus, 0);
          }
        }
        have = 0;
      }
    }
  }
  sd_bus_flush_close_unref(bus);
  close(fd);
  return 0;
}
