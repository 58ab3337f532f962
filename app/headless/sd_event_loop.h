// The one event loop of a program without a display, on sd-event: signals,
// the service manager's watchdog and readiness, and a place for timers and
// descriptors (see sd_event_timers.h, sd_event_serial_sink.h).
//
// Typical use, in this order:
//   SdEventLoop::BlockSignals();          // before any thread starts
//   SdEventLoop loop;                      // check loop.Error()
//   loop.WatchSignals(onTerminate, onReload);
//   loop.EnableWatchdog();
//   ... set up, then loop.NotifyReady("...");
//   return loop.Run();
#pragma once

#include <functional>
#include <string>

typedef struct sd_event sd_event;
typedef struct sd_event_source sd_event_source;
struct signalfd_siginfo;

namespace veltora {

class SdEventLoop {
 public:
  // Blocks SIGTERM, SIGINT and SIGHUP in the calling thread, so that the loop
  // can take them as events. Threads started afterwards inherit the mask,
  // so call it first thing in main. False with errno set on failure.
  static bool BlockSignals();

  // The thread's default sd-event loop.
  SdEventLoop();
  ~SdEventLoop();
  SdEventLoop(const SdEventLoop&) = delete;
  SdEventLoop& operator=(const SdEventLoop&) = delete;

  // 0, or the negative errno of the failure to create the loop.
  int Error() const { return m_error; }
  sd_event* Event() const { return m_event; }

  // onTerminate(signo) runs on SIGTERM and SIGINT, onReload on SIGHUP; both
  // on the loop. The signals must have been blocked. Returns 0 or -errno.
  int WatchSignals(std::function<void(int signo)> onTerminate, std::function<void()> onReload);

  // Sends WATCHDOG=1 from the loop at half the interval the service manager
  // asked for (WatchdogSec=), so a hung loop is restarted. Does nothing when
  // no watchdog was asked for. Returns 0 or -errno.
  int EnableWatchdog();

  // sd_notify messages; each does nothing outside a service manager.
  static void NotifyReady(const std::string& status);     // READY=1 and STATUS=
  static void NotifyReloading(const std::string& status);  // RELOADING=1 and STATUS=
  static void NotifyStatus(const std::string& status);    // STATUS=
  static void NotifyStopping();                           // STOPPING=1

  // Runs until Exit(); returns the code given to it, or a negative errno.
  int Run();
  void Exit(int code);

 private:
  sd_event* m_event = nullptr;
  int m_error = 0;
  sd_event_source* m_signals[3] = {nullptr, nullptr, nullptr};
  std::function<void(int)> m_onTerminate;
  std::function<void()> m_onReload;

  static int OnSignal(sd_event_source* source, const signalfd_siginfo* info, void* self);
};

}  // namespace veltora
