#include "settings/linux/hive_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

namespace veltora {

namespace {

constexpr auto kLockPatience = std::chrono::seconds(10);

class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }
  int release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }

 private:
  int m_fd;
};

ErrorCode FromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return kErrorFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return kErrorAccessDenied;
    default:
      return kErrorGenFailure;
  }
}

// Reads at most kMaxHiveBytes of a regular file. Opens without blocking, so
// a FIFO or device put in the file's place cannot hang the program.
ErrorCode ReadHive(const std::string& path, std::string& bytes) {
  bytes.clear();
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return FromErrno(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return kErrorGenFailure;
  if (!S_ISREG(st.st_mode)) return kErrorBadDb;
  if (st.st_size > static_cast<off_t>(kMaxHiveBytes)) return kErrorFileTooLarge;
  bytes.resize(kMaxHiveBytes + 1);
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kErrorGenFailure;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxHiveBytes) return kErrorFileTooLarge;  // grew while read
  bytes.resize(got);
  return kErrorSuccess;
}

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

ErrorCode LoadHive(const std::string& path, RegFileContents& contents) {
  std::string bytes;
  const ErrorCode rc = ReadHive(path, bytes);
  if (rc != kErrorSuccess) return rc;
  return ParseRegFile(bytes, contents) ? kErrorSuccess : kErrorBadDb;
}

std::string TargetPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
  return path;
}

std::string DirOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

ErrorCode CheckWritable(const std::string& target, bool fileMustExist) {
  if (::access(DirOf(target).c_str(), W_OK | X_OK) != 0) {
    // Only the package or an install makes the folder; a source build has none.
    return errno == ENOENT || errno == ENOTDIR ? kErrorPathNotFound : kErrorAccessDenied;
  }
  if (::access(target.c_str(), W_OK) != 0) {
    if (errno == ENOENT && !fileMustExist) return kErrorSuccess;
    return FromErrno(errno);
  }
  return kErrorSuccess;
}

HiveLock::HiveLock(const std::string& target) {
  const std::string lockPath = target + ".lock";
  m_fd = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0664);
  if (m_fd < 0) {
    m_rc = FromErrno(errno);
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
  while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline) {
      m_rc = kErrorLockTimeout;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  m_rc = kErrorSuccess;
}

HiveLock::~HiveLock() {
  if (m_fd >= 0) ::close(m_fd);  // releases the lock
}

// The lock held also makes any temporary file left beside the file a
// leftover of a killed save.
ErrorCode SaveHive(const std::string& target, const RegFileContents& contents) {
  const std::string dir = DirOf(target);
  const std::string tmp = dir + "/." + BaseOf(target) + ".tmp";
  ::unlink(tmp.c_str());
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (fd.get() < 0) return FromErrno(errno);
  auto fail = [&](ErrorCode rc) {
    ::unlink(tmp.c_str());
    return rc;
  };

  struct stat original {};
  struct stat fresh {};
  if (::fstat(fd.get(), &fresh) != 0) return fail(kErrorGenFailure);
  if (::stat(target.c_str(), &original) == 0) {
    // Keep the owner group (and, for root, the owner) and the mode, so the
    // users who could write the file still can.
    const uid_t owner = ::geteuid() == 0 ? original.st_uid : static_cast<uid_t>(-1);
    if ((original.st_gid != fresh.st_gid || (owner != static_cast<uid_t>(-1) && owner != fresh.st_uid)) &&
        ::fchown(fd.get(), owner, original.st_gid) != 0) {
      return fail(kErrorAccessDenied);
    }
    if (::fchmod(fd.get(), original.st_mode & 07777) != 0) return fail(kErrorAccessDenied);
  } else {
    // A new file in a shared folder (set-group-ID, like /etc/veltora) stays
    // writable for the folder's group.
    struct stat folder {};
    if (::stat(dir.c_str(), &folder) == 0 && (folder.st_mode & S_ISGID) != 0) {
      ::fchmod(fd.get(), 0664);
    }
  }
  if (!WriteAll(fd.get(), SerializeRegFile(contents)) || ::fsync(fd.get()) != 0) {
    return fail(kErrorGenFailure);
  }
  if (::close(fd.release()) != 0) return fail(kErrorGenFailure);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(FromErrno(errno));
  Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() >= 0) ::fsync(dirFd.get());
  return kErrorSuccess;
}

}  // namespace veltora
