// The floor of the tray program's idle cost inside Qt: a QApplication, as the
// tray program must be for its settings window, whose loop does nothing but
// the two wake-ups of a telegram: a socket notifier on the line that reads
// what is queued, and after each complete 24-byte frame a 200 ms timer (the
// pulse). No window, no icon, no D-Bus, no core. It runs Qt's own loop
// (QT_NO_GLIB), as the tray program does.
//
//   floor_qt DEVICE          prints "ready" once the line is open; runs until
//                            SIGTERM
#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "floor_line.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(stderr, "usage: floor_qt DEVICE\n");
    return 2;
  }
  const int line = OpenFloorLine("floor_qt", argv[1]);
  if (line < 0) return 1;
  setenv("QT_NO_GLIB", "1", /*overwrite=*/0);
  QApplication app(argc, argv);

  QTimer pulse;
  pulse.setSingleShot(true);
  pulse.setTimerType(Qt::PreciseTimer);
  QObject::connect(&pulse, &QTimer::timeout, [] {});
  QSocketNotifier bytes(line, QSocketNotifier::Read);
  unsigned got = 0;
  QObject::connect(&bytes, &QSocketNotifier::activated, [&] {
    char buffer[256];
    const ssize_t r = ::read(line, buffer, sizeof buffer);
    if (r <= 0) return;
    got += unsigned(r);
    if (got < 24) return;
    got %= 24;
    pulse.start(200);
  });
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}
