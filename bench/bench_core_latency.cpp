// The core alone for the reaction-latency benchmark: CVeltoraDlg with the
// termios channel on the given device and the logind adapter (dry run), the
// UI replaced by the recording fakes. This thread plays the UI thread: it
// waits for the line, whose notifications reach the dialog at once, and runs
// Qt's event loop for the D-Bus replies. Prints "ready" once the port is
// open; runs until stdin closes or SIGTERM.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "app/veltora_dlg.h"
#include "serial/linux/poll_line_watcher.h"
#include "serial/linux/termios_channel.h"
#include "tests/fakes/fakes.h"
#include "ups/linux/logind_shutdown.h"

namespace {

volatile sig_atomic_t g_stop = 0;

bool StdinClosed() {
  pollfd pfd{STDIN_FILENO, POLLIN, 0};
  if (::poll(&pfd, 1, 0) <= 0) return false;
  char buf[64];
  return ::read(STDIN_FILENO, buf, sizeof buf) <= 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(stderr, "usage: bench_core_latency DEVICE\n");
    return 2;
  }
  const std::string device = argv[1];
  QCoreApplication app(argc, argv);
  ::signal(SIGTERM, [](int) { g_stop = 1; });

  veltora::CVeltoraDlg* dialog = nullptr;
  veltora::PollLineWatcher watcher;
  veltora::DirectSerialNotifySink sink([&dialog](std::uintptr_t wParam, std::intptr_t lParam) {
    if (dialog != nullptr) dialog->OnSerialNotify(wParam, lParam);
  });
  veltora::TermiosChannel channel(
      watcher, sink, [device](const veltora::Text&) -> std::optional<std::string> { return device; });
  veltora::LogindShutdown shutdown(/*dryRun=*/true);
  veltora::test::FakeWorld world;
  veltora::DialogServices services{world.timers, world.clock,  world.tray,     channel, world.registry,
                                   world.named,  shutdown,     world.controls, world.tips};
  veltora::CVeltoraDlg dlg(services);
  dialog = &dlg;
  dlg.m_nShutdownTime = 300;
  dlg.m_bShutdownStop = 1;
  if (dlg.m_serial.Open(u"COM1") != veltora::kErrorSuccess) {
    std::fprintf(stderr, "bench_core_latency: cannot open %s\n", device.c_str());
    return 1;
  }
  dlg.m_serial.SetLineFormat(veltora::kBaud9600, veltora::kDataBits8, veltora::kNoParity,
                             veltora::kOneStopBit);
  dlg.m_serial.SetFlowControl(veltora::kHandshakeOff);
  std::printf("ready\n");
  std::fflush(stdout);

  while (g_stop == 0 && !StdinClosed()) {
    watcher.RunOnce(std::chrono::milliseconds(5));
    QCoreApplication::processEvents();
    world.log.Clear();
  }
  return 0;
}
