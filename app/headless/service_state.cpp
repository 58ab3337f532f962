/*
 * Turns the service's state into the key=value text of the state file and back, and into a
 * one-line description. It writes the file by a temporary and a rename, so readers only ever see a
 * whole file.
 */
#include "app/headless/service_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <charconv>
#include <cstring>
#include <string_view>

namespace veltora {

std::string FormatState(const ServiceState& s) {
  // Six lines in a fixed order, each ending in a newline; ParseState reads them back in any order.
  return "state=" + s.state + "\nsince=" + std::to_string(s.sinceUsec) +
         "\npoweroff=" + std::to_string(s.powerOffUsec) + "\ndry-run=" + (s.dryRun ? "yes" : "no") +
         "\nport=" + s.port + "\npid=" + std::to_string(s.pid) + "\n";
}

std::optional<ServiceState> ParseState(const std::string& text) {
  ServiceState s;
  const auto number = [](std::string_view v, auto& out) {
    // The whole value must be a number: "12x" or an empty value fails, and that fails the whole
    // parse.
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    return ec == std::errc() && end == v.data() + v.size();
  };
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t eol = rest.find('\n');
    const std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    // Each line is split at its first '=', so a value may itself hold '='; lines without '=' are
    // skipped and a later duplicate key wins.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    bool ok = true;
    if (key == "state") s.state = value;
    else if (key == "since") ok = number(value, s.sinceUsec);
    else if (key == "poweroff") ok = number(value, s.powerOffUsec);
    else if (key == "dry-run") s.dryRun = value == "yes";
    else if (key == "port") s.port = value;
    else if (key == "pid") ok = number(value, s.pid);
    if (!ok) return std::nullopt;
  }
  // For example, a text of just state=online and pid=42 lines parses with every other field at its
  // default, while a pid of 0 or no state line gives nullopt.
  if (s.state.empty() || s.pid <= 0) return std::nullopt;
  return s;
}

std::string LocalTimeText(std::uint64_t usec) {
  // Microseconds below a second are dropped: 1500000 becomes 1 s.
  const time_t seconds = static_cast<time_t>(usec / 1000000);
  tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &local);
  return text;
}

std::string DescribeState(const ServiceState& s) {
  std::string line;
  if (s.state == "no-port") line = "no port chosen: watching nothing (veltora-config set port)";
  else if (s.state == "port-closed") line = "port " + s.port + " not open";
  else if (s.state == "waiting") line = "watching " + s.port + ": waiting for telegrams";
  else if (s.state == "online") line = "watching " + s.port + ": on mains";
  else if (s.state == "on-battery") line = "watching " + s.port + ": ON BATTERY";
  else if (s.state == "link-lost") line = "watching " + s.port + ": link lost, the UPS is not heard";
  else line = "watching " + s.port + ": " + s.state;
  // The time is left out when since is 0, and always for no-port.
  if (s.sinceUsec != 0 && s.state != "no-port") line += " since " + LocalTimeText(s.sinceUsec);
  if (s.powerOffUsec != 0)
    line += std::string("; ") + (s.dryRun ? "dry-run " : "") + "power-off at " + LocalTimeText(s.powerOffUsec);
  if (s.dryRun) line += "; DRY RUN: no real power-off";
  return line;
}

bool WriteStateFile(const std::string& folder, const std::string& text, std::string& error) {
  const std::string path = folder + "/" + kStateFileName;
  const std::string temporary = path + ".tmp";
  // O_NOFOLLOW refuses a symbolic link at the temporary's name; O_TRUNC drops whatever an earlier
  // failed write left there.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    error = temporary + ": " + std::strerror(errno);
    return false;
  }
  // The umask (0002 under the unit) must not make it writable by the group.
  const bool written = ::fchmod(fd, 0644) == 0 &&
                       ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // errno is saved before close can change it; when fchmod fails, the write is not tried.
  const int err = errno;
  ::close(fd);
  // rename replaces the old file in one step within the folder; on any failure the temporary is
  // removed and the old file stays.
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    error = path + ": " + std::strerror(written ? errno : err);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace veltora
