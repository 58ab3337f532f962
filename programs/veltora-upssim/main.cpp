// veltora-upssim: a UPS on a pseudo-terminal or a serial line, for trying
// veltora without a UPS and for testing it against a misbehaving one.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "line.h"
#include "options.h"
#include "telegram.h"

namespace {

using namespace upssim;
using Clock = std::chrono::steady_clock;

// --- signals -------------------------------------------------------------------

int g_signalPipe[2] = {-1, -1};

// Only writes the signal number as one byte into the pipe that Run polls; the real handling
// happens there. errno is saved and restored because the write may change it under the interrupted
// code.
extern "C" void OnSignal(int signo) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signo);
  [[maybe_unused]] const ssize_t n = write(g_signalPipe[1], &byte, 1);
  errno = saved;
}

// --- the keyboard ----------------------------------------------------------------

// Keys are read only from a terminal we have in the foreground: a simulator
// started with & must not stop on SIGTTOU or take the shell's keys.
termios g_savedTerminal{};
// Written from the SIGTSTP and SIGCONT handlers as well as from normal code, hence sig_atomic_t;
// RestoreTerminal checks it so it restores nothing when raw mode never took.
volatile sig_atomic_t g_terminalRaw = 0;

void RawTerminal() {
  // Starts from the settings saved by TakeKeyboard, not the current ones, so a second call after a
  // stop and continue gives the same mode.
  termios tio = g_savedTerminal;
  // No line editing and no echo, but Ctrl-C and Ctrl-Z still work.
  tio.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // Each read returns as soon as a single key arrives.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &tio) == 0) g_terminalRaw = 1;
}

void RestoreTerminal() {
  if (g_terminalRaw) {
    (void)tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
    g_terminalRaw = 0;
  }
}

extern "C" void OnStop(int /*signo*/) {
  // The shell gets its terminal back as it was while we are stopped.
  const int saved = errno;
  RestoreTerminal();
  // Back at the default action, the raised SIGTSTP stays pending while this handler runs, since it
  // is blocked here, and stops the process once the handler returns; OnContinue reinstalls this
  // handler.
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
  errno = saved;
}

extern "C" void OnContinue(int /*signo*/) {
  const int saved = errno;
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTSTP, &action, nullptr);
  // Continued with bg, the terminal belongs to the shell and is left as it is.
  if (tcgetpgrp(STDIN_FILENO) == getpgrp()) RawTerminal();
  errno = saved;
}

// Taken only when standard input is a terminal whose foreground group is ours; the settings are
// saved before the handlers go in, since both restore from them. Returns whether raw mode took.
bool TakeKeyboard() {
  if (!isatty(STDIN_FILENO) || tcgetpgrp(STDIN_FILENO) != getpgrp()) return false;
  if (tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0) return false;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnStop;
  sigaction(SIGTSTP, &action, nullptr);
  action.sa_handler = OnContinue;
  sigaction(SIGCONT, &action, nullptr);
  RawTerminal();
  return g_terminalRaw != 0;
}

// --- output --------------------------------------------------------------------

void Say(const std::string& line) {
  std::fprintf(stderr, "veltora-upssim: %s\n", line.c_str());
}

// The device path on standard output, one line each time the line (re)appears;
// a reader that has gone away is no reason to stop.
void AnnounceDevice(const std::string& path) {
  std::fprintf(stdout, "%s\n", path.c_str());
  std::fflush(stdout);
}

// Example: bytes 0x0a and 0xff give "0a ff"; four chars hold a space, two digits and the
// terminator.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char buffer[4];
  for (const std::uint8_t b : bytes) {
    std::snprintf(buffer, sizeof buffer, "%s%02x", out.empty() ? "" : " ", b);
    out += buffer;
  }
  return out;
}

// --- the simulator -------------------------------------------------------------

class Simulator {
 public:
  // Without --seed, the clock's tick count, cut to 32 bits, seeds the noise. m_options is a
  // reference, so the Options must outlive the Simulator, as the parsed result in main does.
  explicit Simulator(const Options& options)
      : m_options(options),
        m_writer(options, options.seed ? *options.seed
                                       : static_cast<std::uint32_t>(
                                             Clock::now().time_since_epoch().count())) {}

  int Run();

 private:
  bool OpenLine();
  void CloseLine();
  void SetPower(Power power, const char* why);
  void SendTick();
  void EnterStep(std::size_t index, Clock::time_point at);
  void OnKey(char key);

  const Options& m_options;
  TickWriter m_writer;
  std::unique_ptr<Line> m_line;
  std::string m_linkTarget;  // where --link points now
  Power m_power = Power::Mains;
  bool m_quit = false;
  bool m_keyboard = false;

  std::size_t m_step = 0;
  // Empty with no script, with a step that has no time, or after the last step; steps advance only
  // while it is set.
  std::optional<Clock::time_point> m_stepEnd;
  bool m_scriptDone = false;
  std::optional<Clock::time_point> m_hangupAt;
  std::optional<Clock::time_point> m_reappearAt;
};

bool Simulator::OpenLine() {
  std::string error;
  m_line = m_options.device.empty() ? Line::OpenPty(error) : Line::OpenDevice(m_options.device, error);
  if (!m_line) {
    Say(error);
    return false;
  }
  // On a --link failure the new line is dropped too, and m_linkTarget lets CloseLine remove the
  // link only while it still points at this line.
  if (!m_options.link.empty()) {
    if (!PointLink(m_options.link, m_line->Path(), error)) {
      Say(error);
      m_line.reset();
      return false;
    }
    m_linkTarget = m_line->Path();
  }
  AnnounceDevice(m_line->Path());
  return true;
}

void Simulator::CloseLine() {
  if (!m_linkTarget.empty()) {
    RemoveLink(m_options.link, m_linkTarget);
    m_linkTarget.clear();
  }
  m_line.reset();
}

void Simulator::SetPower(Power power, const char* why) {
  // Unchanged power logs nothing, so a second SIGUSR1 while on battery gives no line.
  if (power == m_power) return;
  m_power = power;
  Say(std::string(PowerName(power)) + " (" + why + ")");
}

void Simulator::SendTick() {
  if (!m_line || m_power == Power::Silent) return;
  if (m_options.sendBreak) m_line->SendBreak();
  const std::uint64_t first = m_writer.Sent();
  const std::vector<std::uint8_t> bytes = m_writer.Tick(m_power);
  const SendResult result = m_line->Send(bytes);
  if (result == SendResult::Failed) {
    Say("cannot write to " + m_line->Path() + ": " + std::strerror(errno));
  } else if (m_options.verbose) {
    // Indexed by the SendResult value, so the texts must follow the enum's order; Failed is
    // reported above and never reaches here.
    static const char* const kWhat[] = {"sent", "not sent, nobody has the line open",
                                        "not sent whole, the receiver does not read", "failed"};
    Say("telegram " + std::to_string(first) +
        (m_options.burst > 1 ? "-" + std::to_string(m_writer.Sent() - 1) : std::string()) + " " +
        PowerName(m_power) + " " + kWhat[int(result)] + ": " + Hex(bytes));
  }
}

void Simulator::EnterStep(std::size_t index, Clock::time_point at) {
  m_step = index;
  const ScriptStep& step = m_options.script[index];
  SetPower(step.power, ("script step " + std::to_string(index + 1)).c_str());
  m_stepEnd.reset();
  // The end counts from at, when the previous step was due to end, not from now, so a late wake-up
  // does not stretch the schedule.
  if (step.duration) m_stepEnd = at + *step.duration;
}

void Simulator::OnKey(char key) {
  switch (key) {
    case 'm':
    case 'M':
      SetPower(Power::Mains, "key m");
      break;
    case 'b':
    case 'B':
      SetPower(Power::Battery, "key b");
      break;
    case 's':
    case 'S':
      SetPower(Power::Silent, "key s");
      break;
    case 'q':
    case 'Q':
      m_quit = true;
      break;
    default:
      break;
  }
}

int Simulator::Run() {
  if (!OpenLine()) return 1;
  if (m_keyboard = TakeKeyboard(); m_keyboard)
    Say("keys: m mains, b battery, s silent, q quit");

  const Clock::time_point start = Clock::now();
  Say(std::string(PowerName(m_power)) + " (start)");
  if (!m_options.script.empty()) EnterStep(0, start);
  if (m_options.hangupAfter) m_hangupAt = start + *m_options.hangupAfter;
  Clock::time_point nextTick = start;

  while (!m_quit) {
    Clock::time_point now = Clock::now();

    // Script steps end on their own clock, one after the other, even when a
    // slow machine wakes up late and several are due at once.
    while (!m_scriptDone && m_stepEnd && now >= *m_stepEnd) {
      const Clock::time_point ended = *m_stepEnd;
      if (m_step + 1 < m_options.script.size()) {
        // Example: "mains 5s, battery 20s, mains" woken at 26s enters step 2 at 5s, ending at 25s,
        // which is also due, so step 3 is entered at 25s in this same pass.
        EnterStep(m_step + 1, ended);
      } else {
        m_stepEnd.reset();
        m_scriptDone = true;
        if (m_options.exitAfterScript) m_quit = true;
      }
    }
    if (m_quit) break;

    if (m_hangupAt && now >= *m_hangupAt) {
      m_hangupAt.reset();
      Say("hang-up: " + m_line->Path() + " closed");
      CloseLine();
      // Without --reappear-after the line stays closed and SendTick sends nothing until quit.
      if (m_options.reappearAfter) m_reappearAt = now + *m_options.reappearAfter;
    }
    if (m_reappearAt && now >= *m_reappearAt) {
      m_reappearAt.reset();
      if (!OpenLine()) return 1;
      Say("back on " + m_line->Path());
    }

    if (now >= nextTick) {
      SendTick();
      nextTick += m_options.interval;
      // Example: interval 1s, tick due at 10s, woken at 12.5s: nextTick becomes 11s, not after
      // now, so it moves to 13.5s rather than sending the missed ticks at once.
      if (nextTick <= now) nextTick = now + m_options.interval;  // woke up late
      // A last step without a time ends the script with its first telegram.
      if (m_options.exitAfterScript && !m_options.script.empty() &&
          m_step + 1 == m_options.script.size() && !m_options.script[m_step].duration) {
        break;
      }
    }

    Clock::time_point wake = nextTick;
    for (const auto& at : {m_stepEnd, m_hangupAt, m_reappearAt})
      if (at) wake = std::min(wake, *at);
    now = Clock::now();
    // Rounded up so poll does not wake just before the earliest deadline and spin; a deadline
    // already past gives a zero wait.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
    // Sent to the background (Ctrl-Z, bg), the keys belong to the shell.
    const bool keys = m_keyboard && tcgetpgrp(STDIN_FILENO) == getpgrp();
    pollfd fds[2] = {{g_signalPipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const int ready = poll(fds, keys ? 2 : 1, int(std::max<long long>(0, wait.count())));
    // A timeout or an interrupted poll just starts the next pass, which rechecks every deadline.
    if (ready <= 0) continue;

    if (fds[0].revents & POLLIN) {
      unsigned char signo = 0;
      // The pipe is non-blocking, so this takes every queued signal and stops when it is empty;
      // SIGINT, SIGTERM and SIGHUP quit.
      while (read(g_signalPipe[0], &signo, 1) == 1) {
        if (signo == SIGUSR1) {
          SetPower(Power::Battery, "SIGUSR1");
        } else if (signo == SIGUSR2) {
          SetPower(Power::Mains, "SIGUSR2");
        } else {
          m_quit = true;
        }
      }
    }
    // POLLHUP and POLLERR count so that a vanished terminal is read, returns 0 or an error, and
    // turns the keys off instead of waking poll on every pass.
    if (keys && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      char key = 0;
      const ssize_t n = read(STDIN_FILENO, &key, 1);
      if (n == 1) {
        OnKey(key);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        m_keyboard = false;  // the terminal is gone; signals still work
      }
    }
  }
  CloseLine();
  return 0;
}

bool InstallSignals() {
  // Non-blocking ends keep the handler's write from blocking and let Run's drain loop end.
  if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signo : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2})
    if (sigaction(signo, &action, nullptr) != 0) return false;
  // A write to a FIFO or to standard output with no reader then fails with an error instead of
  // ending the process.
  signal(SIGPIPE, SIG_IGN);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto parsed = ParseOptions(args);
  if (const auto* exit = std::get_if<Exit>(&parsed)) {
    std::fputs(exit->message.c_str(), exit->code == 0 ? stdout : stderr);
    return exit->code;
  }
  if (!InstallSignals()) {
    Say(std::string("cannot install signal handlers: ") + std::strerror(errno));
    return 1;
  }
  Simulator simulator(std::get<Options>(parsed));
  const int status = simulator.Run();
  // Puts the terminal back on every return from Run, including a failed reopen after a hang-up.
  RestoreTerminal();
  return status;
}
