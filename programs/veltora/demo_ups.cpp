#include "programs/veltora/demo_ups.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace veltora {

namespace {

constexpr char kSimulator[] = "veltora-upssim";

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The simulator to run: $VELTORA_UPSSIM, else the one beside this program,
// else the first on PATH; empty when there is none. PATH is searched here
// rather than by execvp, which reports a folder on PATH it may not search
// ("Permission denied") where the truth is that there is no simulator.
std::string Locate() {
  if (const char* env = std::getenv("VELTORA_UPSSIM"); env != nullptr && *env != '\0')
    return env;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string beside(self, std::size_t(n));
    beside = beside.substr(0, beside.rfind('/') + 1) + kSimulator;
    if (IsExecutableFile(beside)) return beside;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t colon = dirs.find(':');
    // An empty entry is the current folder.
    const std::string_view dir = colon == 0 || dirs.empty() ? std::string_view(".")
                                                             : dirs.substr(0, colon);
    const std::string candidate = std::string(dir) + "/" + kSimulator;
    if (IsExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return {};
}

}  // namespace

std::optional<std::string> DemoUps::Start() {
  const std::string program = Locate();
  if (program.empty())
    return std::string("--demo needs the UPS simulator ") + kSimulator +
           ": not found (neither beside veltora nor on PATH)";
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    return std::string("cannot start the UPS simulator: ") + std::strerror(errno);
  const pid_t parent = getpid();
  m_pid = fork();
  if (m_pid < 0) return std::string("cannot start the UPS simulator: ") + std::strerror(errno);
  if (m_pid == 0) {
    // The simulator must not outlive us, and must not read our terminal.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) dup2(null, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    char* const args[] = {const_cast<char*>(program.c_str()), nullptr};
    if (program.find('/') != std::string::npos)
      execv(program.c_str(), args);
    else
      execvp(program.c_str(), args);
    const int code = errno;
    [[maybe_unused]] const ssize_t n = write(err[1], &code, sizeof code);
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  int code = 0;
  const bool execFailed = read(err[0], &code, sizeof code) == ssize_t(sizeof code);
  close(err[0]);
  m_out = out[0];
  if (execFailed) {
    Stop();
    return "--demo needs the UPS simulator " + program + ": " + std::strerror(code);
  }
  std::string line;
  if (!ReadFirstLine(line) || line.empty()) {
    Stop();
    return "the UPS simulator " + program + " reported no device";
  }
  m_device = line;
  return std::nullopt;
}

void DemoUps::Stop() {
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    // A simulator that does not end within a few seconds is killed, so
    // that leaving never hangs on it.
    int status = 0;
    for (int waited = 0; waitpid(m_pid, &status, WNOHANG) == 0; waited += 50) {
      if (waited >= 3000) {
        kill(m_pid, SIGKILL);
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      usleep(50 * 1000);
    }
    m_pid = -1;
  }
  if (m_out >= 0) {
    close(m_out);
    m_out = -1;
  }
}

bool DemoUps::ReadFirstLine(std::string& line) {
  // Generous: the simulator only opens a pseudo-terminal before it prints.
  constexpr int kTimeoutMs = 10000;
  pollfd pfd{m_out, POLLIN, 0};
  while (line.size() < 4096) {
    const int ready = poll(&pfd, 1, kTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char c = 0;
    const ssize_t n = read(m_out, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    line.push_back(c);
  }
  return false;
}

}  // namespace veltora
