#include "app/linux/lock_file_guard.h"

#include "base/utf8.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

namespace veltora {
namespace {

constexpr std::size_t kMaxNameBytes = 200;

// The locks this process holds, kept open until it ends.
std::map<std::string, int>& HeldLocks() {
  static std::map<std::string, int> held;
  return held;
}

bool IsOwnPrivateDir(const std::string& path, bool privateOnly) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  return !privateOnly || (st.st_mode & 077) == 0;
}

// A name becomes one file name: no folder parts, no controls, valid UTF-16.
// Controls and '/' are single bytes in UTF-8, so the bytes can be checked.
bool ToFileName(const Text& name, std::string& out) {
  out.clear();
  const std::optional<std::string> utf8 = Utf16ToUtf8(name);
  if (!utf8) return false;
  for (const char c : *utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == '/' || byte == 0x7F) return false;
  }
  out = *utf8;
  return !out.empty() && out != "." && out != ".." && out.size() <= kMaxNameBytes;
}

}  // namespace

LockFileNamedObjects::LockFileNamedObjects()
    : m_runtimeDir(std::getenv("XDG_RUNTIME_DIR") != nullptr ? std::getenv("XDG_RUNTIME_DIR") : ""),
      m_tmpBase("/tmp") {}

LockFileNamedObjects::LockFileNamedObjects(std::string runtimeDir, std::string tmpBase)
    : m_runtimeDir(std::move(runtimeDir)), m_tmpBase(std::move(tmpBase)) {}

std::string LockFileNamedObjects::Directory(bool create) const {
  if (!m_runtimeDir.empty() && m_runtimeDir.front() == '/' && IsOwnPrivateDir(m_runtimeDir, false)) {
    return m_runtimeDir;
  }
  const std::string dir = m_tmpBase + "/veltora-" + std::to_string(::getuid());
  if (create && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // Someone else may have put something here first; use it only if it is
  // ours and private.
  return IsOwnPrivateDir(dir, true) ? dir : std::string();
}

std::string LockFileNamedObjects::LockPath(const Text& name, bool create) const {
  std::string file;
  if (!ToFileName(name, file)) return {};
  const std::string dir = Directory(create);
  if (dir.empty()) return {};
  return dir + "/" + file + ".lock";
}

bool LockFileNamedObjects::Exists(const Text& name) {
  const std::string path = LockPath(name, false);
  if (path.empty()) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  // A shared lock is refused only while someone holds the exclusive one.
  bool held = false;
  if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
    ::flock(fd, LOCK_UN);
  } else {
    held = errno == EWOULDBLOCK;
  }
  ::close(fd);
  return held;
}

bool LockFileNamedObjects::Create(const Text& name, std::uint32_t mainWindowHandle) {
  const std::string path = LockPath(name, true);
  if (path.empty() || HeldLocks().count(path) != 0) return false;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return false;
  // Another copy's Exists() holds a shared lock for a moment; only a lock
  // that stays is a running instance.
  bool locked = false;
  for (int attempt = 0; attempt < 20 && !locked; ++attempt) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      locked = true;
    } else if (errno == EWOULDBLOCK || errno == EINTR) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else {
      break;
    }
  }
  if (!locked) {
    ::close(fd);
    return false;
  }
  const unsigned char handle[4] = {
      static_cast<unsigned char>(mainWindowHandle), static_cast<unsigned char>(mainWindowHandle >> 8),
      static_cast<unsigned char>(mainWindowHandle >> 16), static_cast<unsigned char>(mainWindowHandle >> 24)};
  // Only the name matters; a handle that cannot be written is not a failure.
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const ssize_t written = ::pwrite(fd, handle, sizeof handle, 0);
  }
  HeldLocks()[path] = fd;
  return true;
}

}  // namespace veltora
