/*
 * Wraps one sd-event loop. BlockSignals must come first so the signal sources can take SIGTERM,
 * SIGINT and SIGHUP, WatchSignals routes them to the callbacks, and Run dispatches until Exit
 * gives it a code to return. The notify helpers talk to the service manager without the loop.
 */
#include "app/headless/sd_event_loop.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-event.h>

#include <cerrno>
#include <utility>

namespace veltora {

namespace {
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void Notify(const std::string& state) { sd_notify(0, state.c_str()); }
}  // namespace

bool SdEventLoop::BlockSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signo : kSignals) sigaddset(&set, signo);
  // pthread_sigmask returns the error number instead of setting errno, so it is copied there for
  // the caller.
  const int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (rc != 0) errno = rc;
  return rc == 0;
}

// A loop of its own rather than the thread's default one, which asks the
// kernel for the thread's id on every iteration to check it runs there.
SdEventLoop::SdEventLoop() { m_error = sd_event_new(&m_event); if (m_error > 0) m_error = 0; }

SdEventLoop::~SdEventLoop() {
  for (sd_event_source*& source : m_signals) source = sd_event_source_unref(source);
  if (m_event != nullptr) sd_event_unref(m_event);
}

int SdEventLoop::WatchSignals(std::function<void(int)> onTerminate, std::function<void()> onReload) {
  if (m_event == nullptr) return -EINVAL;
  m_onTerminate = std::move(onTerminate);
  m_onReload = std::move(onReload);
  // Sources added by an earlier call are kept, so a second call only replaces the callbacks; a
  // failure part way leaves the earlier signals watched and the new callbacks in place.
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (m_signals[i] != nullptr) continue;
    const int rc = sd_event_add_signal(m_event, &m_signals[i], kSignals[i], &OnSignal, this);
    if (rc < 0) return rc;
  }
  return 0;
}

int SdEventLoop::OnSignal(sd_event_source* /*source*/, const signalfd_siginfo* info, void* self) {
  auto* loop = static_cast<SdEventLoop*>(self);
  const int signo = static_cast<int>(info->ssi_signo);
  // SIGHUP without a reload callback is ignored; any other watched signal without a terminate
  // callback ends the loop with code 0.
  if (signo == SIGHUP) {
    if (loop->m_onReload) loop->m_onReload();
  } else if (loop->m_onTerminate) {
    loop->m_onTerminate(signo);
  } else {
    loop->Exit(0);
  }
  return 0;
}

int SdEventLoop::EnableWatchdog() {
  if (m_event == nullptr) return -EINVAL;
  const int rc = sd_event_set_watchdog(m_event, 1);
  // sd_event_set_watchdog reports a positive value when the watchdog was switched on and 0 when
  // none was asked for; both become 0 here.
  return rc < 0 ? rc : 0;
}

void SdEventLoop::NotifyReady(const std::string& status) { Notify("READY=1\nSTATUS=" + status); }
void SdEventLoop::NotifyReloading(const std::string& status) {
  Notify("RELOADING=1\nSTATUS=" + status);
}
void SdEventLoop::NotifyStatus(const std::string& status) { Notify("STATUS=" + status); }
void SdEventLoop::NotifyStopping() { Notify("STOPPING=1"); }

int SdEventLoop::Run() {
  // Without a loop, the creation error is returned, or -EINVAL when none was recorded.
  if (m_event == nullptr) return m_error != 0 ? m_error : -EINVAL;
  return sd_event_loop(m_event);
}

void SdEventLoop::Exit(int code) {
  if (m_event != nullptr) sd_event_exit(m_event, code);
}

}  // namespace veltora
