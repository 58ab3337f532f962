#include "serial/linux/nut_password_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace veltora {

namespace {

constexpr off_t kMaxPasswordFile = 4096;

std::string UserName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  // Falls back to the numeric uid when the lookup fails or finds no entry; uid 1234 without a
  // passwd entry gives "1234".
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    return found->pw_name;
  return std::to_string(uid);
}

std::string OwnerAndMode(const struct stat& st) {
  char mode[8];
  // Permission bits plus the setuid, setgid and sticky bits as four octal digits, e.g. "0644".
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return "owner " + UserName(st.st_uid) + ", mode " + mode;
}

NutChannel::Password Refused(const std::string& path, const std::string& why) {
  return {std::nullopt, path + ": " + why};
}

const char* PasswordFromEnvironment() {
  const char* env = std::getenv("VELTORA_NUT_PASSWORD");
  // An empty variable counts as unset.
  return env != nullptr && *env != '\0' ? env : nullptr;
}

}  // namespace

std::string DefaultNutPasswordPath() {
  if (const char* env = PasswordFromEnvironment()) return env;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/')
    return std::string(xdg) + "/veltora/nut.password";
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
    return std::string(home) + "/.config/veltora/nut.password";
  // The tilde is literal here; open does not expand it.
  return "~/.config/veltora/nut.password";  // no home: named, never found
}

std::string ServiceNutPasswordPath() {
  if (const char* env = PasswordFromEnvironment()) return env;
  return "/etc/veltora/nut.password";
}

NutChannel::Password ReadNutPasswordFile(const std::string& path) {
  // O_NONBLOCK: a FIFO put in its place must not hold up the worker.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return Refused(path, "is a symbolic link: refused");
    return Refused(path, std::string("cannot be read: ") + std::strerror(errno));
  }
  struct stat st {};
  std::string text;
  std::string problem;
  // The checks use fstat on the descriptor already opened, so the object checked is the one that
  // is read.
  if (::fstat(fd, &st) != 0) {
    problem = std::string("cannot be read: ") + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    problem = "is no regular file: refused";
  } else if (st.st_uid != ::geteuid()) {
    problem = "belongs to another user (" + OwnerAndMode(st) + "): refused";
  } else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    problem = "group or others may read it (" + OwnerAndMode(st) + "): refused; chmod 600 it";
  } else if (st.st_size > kMaxPasswordFile) {
    problem = "is too large for a password: refused";
  } else {
    char buffer[kMaxPasswordFile + 1];
    ssize_t n = 0;
    // The size is checked again while reading, so a file that grows after fstat cannot make text
    // grow without bound. Reading stops once more than 4096 bytes are held.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 &&
           text.size() <= static_cast<std::size_t>(kMaxPasswordFile))
      text.append(buffer, static_cast<std::size_t>(n));
    if (n < 0) problem = std::string("cannot be read: ") + std::strerror(errno);
  }
  ::close(fd);
  if (!problem.empty()) return Refused(path, problem);
  // Only the first line counts. With no newline, find gives npos and substr keeps everything; a
  // CRLF ending loses its '\r' on the next line.
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.pop_back();
  // A file that starts with a newline is refused even when later lines hold text.
  if (text.empty()) return Refused(path, "holds no password");
  return {text, ""};
}

}  // namespace veltora
