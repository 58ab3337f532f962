/* The floor of the idle cost on a StatusNotifierItem host, for the idle
 * benchmark: the least a program can do that shows veltora's pictures
 * through such a host at one telegram a second. It serves a minimal
 * org.kde.StatusNotifierItem on the session bus, and after each complete
 * 24-byte frame read from the line makes the pulse picture current, emits
 * NewIcon and runs a 200 ms timer; when that ends the steady picture is
 * current again and NewIcon goes once more. The host answers each NewIcon
 * with a Get of IconPixmap, so a telegram costs four wake-ups: the line, the
 * host's read of the pulse, the pulse's end, the host's read of the steady
 * picture. Both pictures have the six sizes of veltora's icon (16 to 64
 * pixels square, 35 KB) and are prepared once in the form the host reads.
 * No framing checks, no tooltip changes, no menu, no logging.
 *
 *   floor_sni DEVICE        on the session bus of DBUS_SESSION_BUS_ADDRESS;
 *                           prints "ready" once the line is open and the
 *                           watcher took the item; runs until SIGTERM */
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include "floor_line.h"

enum { kFrame = 24, kSizes = 6 };
static const int kSide[kSizes] = {16, 22, 24, 32, 48, 64};
static const uint64_t kPulseUsec = 200000;
static const char kPath[] = "/StatusNotifierItem";
static const char kInterface[] = "org.kde.StatusNotifierItem";
static const char kWatcher[] = "org.kde.StatusNotifierWatcher";

/* One picture in the host's form: ARGB32, network byte order, each size. */
struct Picture {
  uint8_t* argb[kSizes];
};

struct Floor {
  sd_event* event;
  sd_bus* bus;
  sd_event_source* pulse; /* the pulse's end, enabled while it runs */
  struct Picture pulsing;
  struct Picture steady;
  const struct Picture* current;
  unsigned got;
};

static int Prepare(struct Picture* picture, uint32_t argb) {
  for (int i = 0; i < kSizes; ++i) {
    const size_t pixels = (size_t)kSide[i] * (size_t)kSide[i];
    picture->argb[i] = malloc(pixels * 4);
    if (!picture->argb[i]) return -ENOMEM;
    for (size_t p = 0; p < pixels; ++p) {
      /* A frame of a darker shade, so the sizes differ in more than size. */
      const size_t x = p % (size_t)kSide[i];
      const size_t y = p / (size_t)kSide[i];
      const int edge = x == 0 || y == 0 || x + 1 == (size_t)kSide[i] || y + 1 == (size_t)kSide[i];
      const uint32_t pixel = edge ? (argb & 0xff000000u) | ((argb >> 1) & 0x7f7f7fu) : argb;
      uint8_t* out = picture->argb[i] + p * 4;
      out[0] = (uint8_t)(pixel >> 24);
      out[1] = (uint8_t)(pixel >> 16);
      out[2] = (uint8_t)(pixel >> 8);
      out[3] = (uint8_t)pixel;
    }
  }
  return 0;
}

static int AppendPicture(sd_bus_message* reply, const struct Picture* picture) {
  int r = sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "(iiay)");
  for (int i = 0; picture && i < kSizes && r >= 0; ++i) {
    r = sd_bus_message_open_container(reply, SD_BUS_TYPE_STRUCT, "iiay");
    if (r >= 0) r = sd_bus_message_append(reply, "ii", kSide[i], kSide[i]);
    if (r >= 0)
      r = sd_bus_message_append_array(reply, SD_BUS_TYPE_BYTE, picture->argb[i],
                                      (size_t)kSide[i] * (size_t)kSide[i] * 4);
    if (r >= 0) r = sd_bus_message_close_container(reply);
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r;
}

static int Property(sd_bus* bus, const char* path, const char* interface, const char* property,
                    sd_bus_message* reply, void* userdata, sd_bus_error* error) {
  (void)bus;
  (void)path;
  (void)interface;
  (void)error;
  const struct Floor* floor = userdata;
  if (strcmp(property, "IconPixmap") == 0) return AppendPicture(reply, floor->current);
  if (strcmp(property, "ToolTip") == 0) {
    int r = sd_bus_message_open_container(reply, SD_BUS_TYPE_STRUCT, "sa(iiay)ss");
    if (r >= 0) r = sd_bus_message_append(reply, "s", "");
    if (r >= 0) r = AppendPicture(reply, NULL);
    if (r >= 0) r = sd_bus_message_append(reply, "ss", "floor_sni", "");
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
  }
  if (strcmp(property, "Menu") == 0) return sd_bus_message_append(reply, "o", "/NO_DBUSMENU");
  if (strcmp(property, "Status") == 0) return sd_bus_message_append(reply, "s", "Active");
  if (strcmp(property, "Category") == 0)
    return sd_bus_message_append(reply, "s", "ApplicationStatus");
  return sd_bus_message_append(reply, "s", "floor_sni"); /* Id */
}

static const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", Property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", Property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", Property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", Property, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", Property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", Property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_VTABLE_END};

/* A failed send shows as a broken connection at the next dispatch. */
static void Show(struct Floor* floor, const struct Picture* picture) {
  floor->current = picture;
  (void)sd_bus_emit_signal(floor->bus, kPath, kInterface, "NewIcon", NULL);
}

static int OnPulseEnd(sd_event_source* source, uint64_t usec, void* userdata) {
  (void)source;
  (void)usec;
  struct Floor* floor = userdata;
  Show(floor, &floor->steady);
  return 0;
}

static int OnLine(sd_event_source* source, int fd, uint32_t revents, void* userdata) {
  struct Floor* floor = userdata;
  if (revents & (EPOLLHUP | EPOLLERR)) return sd_event_exit(sd_event_source_get_event(source), 1);
  unsigned char buffer[256];
  const ssize_t r = read(fd, buffer, sizeof buffer);
  if (r <= 0) return 0;
  floor->got += (unsigned)r;
  if (floor->got < kFrame) return 0;
  floor->got %= kFrame;
  int enabled = SD_EVENT_OFF;
  sd_event_source_get_enabled(floor->pulse, &enabled);
  if (enabled != SD_EVENT_OFF) return 0; /* a pulse runs already */
  Show(floor, &floor->pulsing);
  sd_event_source_set_time_relative(floor->pulse, kPulseUsec);
  return sd_event_source_set_enabled(floor->pulse, SD_EVENT_ONESHOT);
}

static int OnRegistered(sd_bus_message* reply, void* userdata, sd_bus_error* error) {
  (void)error;
  struct Floor* floor = userdata;
  const sd_bus_error* refused = sd_bus_message_get_error(reply);
  if (refused) {
    fprintf(stderr, "floor_sni: the watcher refused the item: %s\n",
            refused->message ? refused->message : refused->name);
    return sd_event_exit(floor->event, 1);
  }
  printf("ready\n");
  fflush(stdout);
  return 0;
}

static int Fail(const char* what, int r) {
  fprintf(stderr, "floor_sni: %s: %s\n", what, strerror(-r));
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 2 || strcmp(argv[1], "--help") == 0) {
    fprintf(stderr, "usage: floor_sni DEVICE\n");
    return 2;
  }
  const int line = OpenFloorLine("floor_sni", argv[1]);
  if (line < 0) return 1;

  struct Floor floor = {0};
  int r = Prepare(&floor.pulsing, 0xff20c040u);
  if (r >= 0) r = Prepare(&floor.steady, 0xff808080u);
  if (r < 0) return Fail("pictures", r);
  floor.current = &floor.steady;

  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigaddset(&term, SIGINT);
  sigprocmask(SIG_BLOCK, &term, NULL);
  r = sd_event_default(&floor.event);
  if (r >= 0) r = sd_event_add_signal(floor.event, NULL, SIGTERM, NULL, NULL);
  if (r >= 0) r = sd_event_add_signal(floor.event, NULL, SIGINT, NULL, NULL);
  if (r >= 0) r = sd_event_add_io(floor.event, NULL, line, EPOLLIN, OnLine, &floor);
  /* 1 ms accuracy: the default of 250 ms would let the pulse's end wander. */
  if (r >= 0)
    r = sd_event_add_time_relative(floor.event, &floor.pulse, CLOCK_MONOTONIC, kPulseUsec, 1000,
                                   OnPulseEnd, &floor);
  if (r >= 0) r = sd_event_source_set_enabled(floor.pulse, SD_EVENT_OFF);
  if (r < 0) return Fail("event loop", r);

  r = sd_bus_open_user(&floor.bus);
  if (r < 0) return Fail("session bus", r);
  char name[64];
  snprintf(name, sizeof name, "org.kde.StatusNotifierItem-%d-1", (int)getpid());
  r = sd_bus_set_exit_on_disconnect(floor.bus, 1);
  if (r >= 0) r = sd_bus_request_name(floor.bus, name, 0);
  if (r >= 0) r = sd_bus_add_object_vtable(floor.bus, NULL, kPath, kInterface, kVtable, &floor);
  if (r >= 0) r = sd_bus_attach_event(floor.bus, floor.event, SD_EVENT_PRIORITY_NORMAL);
  /* Not waited for here: the watcher reads the picture before it answers. */
  if (r >= 0)
    r = sd_bus_call_method_async(floor.bus, NULL, kWatcher, "/StatusNotifierWatcher", kWatcher,
                                 "RegisterStatusNotifierItem", OnRegistered, &floor, "s", name);
  if (r < 0) return Fail("StatusNotifierItem", r);
  r = sd_event_loop(floor.event);
  return r < 0 ? Fail("event loop", r) : r;
}
