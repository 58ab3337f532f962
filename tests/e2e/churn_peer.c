/* The UPS and both D-Bus peers of veltora at once, as fast as veltora
 * answers, for the memory test: it serves logind's scheduled shutdown on
 * the system bus and the notification service on the session bus, and holds
 * the UPS side of a pseudo-terminal (the descriptor given as its argument). Each ScheduleShutdown is
 * answered with a mains telegram, each CancelScheduledShutdown with the next
 * battery telegram, so every telegram changes the tray icon (battery pulse,
 * then the pulse of a mains telegram while the power-off is pending).
 *
 * Reads commands on stdin: "run N P" runs N battery/mains cycles, waiting P
 * milliseconds before each telegram so that the program's event loop idles
 * and draws each picture as it would between real telegrams, and then
 * prints "done N" on stdout. A telegram the program never answers (lost
 * in a flush of the line) is sent again after 500 ms. */
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

enum { kRetryMs = 500 };

static int g_ups = -1;  /* the UPS side of the pty */

static unsigned long g_wanted;  /* cycles still to run */
static unsigned long g_done;    /* cycles run since the last command */
static unsigned char g_last;    /* byte 0 of the telegram last sent */
static int64_t g_sentAtMs;      /* 0: waiting for no answer */
static unsigned g_pauseMs;      /* before each telegram */

static int64_t NowMs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static void Send(unsigned char byte0) {
  if (g_pauseMs > 0) {
    struct timespec pause = {g_pauseMs / 1000, (long)(g_pauseMs % 1000) * 1000000L};
    nanosleep(&pause, NULL);
  }
  unsigned char frame[24] = {0xE4, '!', byte0};
  frame[22] = 0xE4;
  frame[23] = '"';
  g_last = byte0;
  g_sentAtMs = NowMs();
  if (write(g_ups, frame, sizeof frame) != (ssize_t)sizeof frame) {
    perror("churn_peer: write");
    exit(1);
  }
}

static int OnWall(sd_bus_message* m, void* data, sd_bus_error* error) {
  (void)data, (void)error;
  return sd_bus_reply_method_return(m, "");
}

static int OnSchedule(sd_bus_message* m, void* data, sd_bus_error* error) {
  (void)data, (void)error;
  int rc = sd_bus_reply_method_return(m, "");
  if (g_wanted > 0) Send(0x00);
  return rc;
}

static int OnCancel(sd_bus_message* m, void* data, sd_bus_error* error) {
  (void)data, (void)error;
  int rc = sd_bus_reply_method_return(m, "b", 1);
  if (g_wanted > 0) {
    ++g_done;
    if (--g_wanted > 0) {
      Send(0x08);
    } else {
      g_sentAtMs = 0;
      printf("done %lu\n", g_done);
      fflush(stdout);
    }
  }
  return rc;
}

static uint32_t g_nextNotification = 1;

static int OnNotify(sd_bus_message* m, void* data, sd_bus_error* error) {
  (void)data, (void)error;
  return sd_bus_reply_method_return(m, "u", g_nextNotification++);
}

static int OnCloseNotification(sd_bus_message* m, void* data, sd_bus_error* error) {
  (void)data, (void)error;
  return sd_bus_reply_method_return(m, "");
}

static const sd_bus_vtable kLogind[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("SetWallMessage", "sb", "", OnWall, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ScheduleShutdown", "st", "", OnSchedule, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CancelScheduledShutdown", "", "b", OnCancel, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

static const sd_bus_vtable kNotifications[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", OnNotify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CloseNotification", "u", "", OnCloseNotification, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

static sd_bus* Serve(int system, const char* path, const char* interface,
                     const sd_bus_vtable* vtable, const char* name) {
  sd_bus* bus = NULL;
  int rc = system ? sd_bus_open_system(&bus) : sd_bus_open_user(&bus);
  if (rc >= 0) rc = sd_bus_add_object_vtable(bus, NULL, path, interface, vtable, NULL);
  if (rc >= 0) rc = sd_bus_request_name(bus, name, 0);
  if (rc < 0) {
    fprintf(stderr, "churn_peer: %s: %s\n", name, strerror(-rc));
    exit(1);
  }
  return bus;
}

static void Process(sd_bus* bus) {
  int rc;
  while ((rc = sd_bus_process(bus, NULL)) > 0) {
  }
  if (rc < 0) {
    fprintf(stderr, "churn_peer: bus: %s\n", strerror(-rc));
    exit(1);
  }
}

int main(int argc, char** argv) {
  if (argc != 2 || (g_ups = atoi(argv[1])) <= 2) {
    fprintf(stderr, "usage: churn_peer UPS-FD\n");
    return 2;
  }
  sd_bus* system = Serve(1, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", kLogind,
                         "org.freedesktop.login1");
  sd_bus* session = Serve(0, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                          kNotifications, "org.freedesktop.Notifications");
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    Process(system);
    Process(session);
    struct pollfd fds[3] = {{sd_bus_get_fd(system), (short)sd_bus_get_events(system), 0},
                            {sd_bus_get_fd(session), (short)sd_bus_get_events(session), 0},
                            {STDIN_FILENO, POLLIN, 0}};
    int timeout = -1;
    if (g_sentAtMs != 0) {
      int64_t left = g_sentAtMs + kRetryMs - NowMs();
      timeout = left > 0 ? (int)left : 0;
    }
    if (poll(fds, 3, timeout) < 0 && errno != EINTR) return 1;
    if (fds[2].revents) {
      char line[64];
      if (fgets(line, sizeof line, stdin) == NULL) break;
      unsigned long n = 0;
      unsigned pause = 0;
      if (sscanf(line, "run %lu %u", &n, &pause) >= 1 && n > 0) {
        g_wanted = n;
        g_pauseMs = pause;
        g_done = 0;
        Send(0x08);
      }
    }
    if (g_sentAtMs != 0 && NowMs() - g_sentAtMs >= kRetryMs) Send(g_last);
  }
  sd_bus_flush_close_unref(system);
  sd_bus_flush_close_unref(session);
  return 0;
}
