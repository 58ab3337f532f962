#include "ups/nut/driver_daemon.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/linux/journal_log.h"

namespace veltora {

namespace {

// The parent waits on this pipe: a 0 byte when the driver is ready, or an
// error line, so that upsdrvctl learns how the start went.
int g_readyFd = -1;
bool g_reported = false;

}  // namespace

bool Background() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid > 0) {
    close(fds[1]);
    std::string message;
    char buffer[512];
    ssize_t n = 0;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) message.append(buffer, static_cast<std::size_t>(n));
    }
    if (!message.empty() && message[0] == '\0') _exit(0);
    if (message.empty()) message = "the driver ended before it was ready";
    if (message != kSilentFailure) std::fprintf(stderr, "veltora: %s\n", message.c_str());
    _exit(1);
  }
  close(fds[0]);
  g_readyFd = fds[1];
  setsid();
  return true;
}

bool Reported() { return g_reported; }

void Report(const std::string& error) {
  if (g_reported) return;
  g_reported = true;
  if (g_readyFd < 0) {
    if (!error.empty() && error != kSilentFailure) std::fprintf(stderr, "veltora: %s\n", error.c_str());
    return;
  }
  const std::string message = error.empty() ? std::string(1, '\0') : error;
  [[maybe_unused]] const ssize_t n = write(g_readyFd, message.data(), message.size());
  close(g_readyFd);
  g_readyFd = -1;
}

// upsdrvctl's output pipe must not stay open behind it (it would wait for
// its end); the journal's stream may.
bool LeaveOutputs() {
  if (JournalLog::StderrIsJournal()) return false;
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return false;
  dup2(null, STDIN_FILENO);
  dup2(null, STDOUT_FILENO);
  dup2(null, STDERR_FILENO);
  close(null);
  return true;
}

std::string DropPrivileges(const std::string& user) {
  if (geteuid() != 0) return {};
  errno = 0;
  const passwd* entry = getpwnam(user.c_str());
  if (entry == nullptr) return "user " + user + " not found (use -u <user>)";
  if (entry->pw_uid == 0) return {};
  if (initgroups(entry->pw_name, entry->pw_gid) != 0 || setgid(entry->pw_gid) != 0 ||
      setuid(entry->pw_uid) != 0) {
    return "cannot switch to user " + user + ": " + std::strerror(errno);
  }
  return {};
}

}  // namespace veltora
