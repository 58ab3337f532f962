/*
 * Reads, checks, locks and atomically replaces the settings file on disk. Every operation first
 * opens the file's folder through OpenFolder and then works relative to that descriptor with
 * fstatat, openat and renameat, so the name that was checked is the name that is used. Under
 * kRootOnly the folder and file must pass Trusted and no symbolic link is followed; under
 * kCallersRights the path is resolved with realpath and only the permissions decide. Failures
 * return as HiveError values holding a code and a "<path>: <what>" text. Save expects a Lock to be
 * held, and Lock polls flock on "<name>.lock" for up to kLockPatience.
 */
#include "settings/linux/hive_file.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

namespace veltora {

namespace {

// How long a Lock keeps retrying a held flock, polling every 5 ms, before it fails with
// kErrorLockTimeout.
constexpr auto kLockPatience = std::chrono::seconds(10);

// Owns one descriptor and closes it on destruction or reset; release hands it over without closing
// it, as Lock does when it keeps its descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }
  void reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }
  int release() { return std::exchange(m_fd, -1); }

 private:
  int m_fd;
};

// Missing path parts map to not found, and permission or read-only filesystem errors map to access
// denied; every other errno becomes a general failure.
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

// For example, code 3 on "/etc/veltora" with "no such folder" gives the text "/etc/veltora: no
// such folder".
HiveError Failed(ErrorCode code, const std::string& path, const std::string& what) {
  return {code, path + ": " + what};
}

HiveError FailedErrno(int err, const std::string& path) {
  return Failed(FromErrno(err), path, std::strerror(err));
}

// "hive.reg" gives ".", "/hive.reg" gives "/", and "/etc/veltora/hive.reg" gives "/etc/veltora".
std::string DirOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Falls back to the numeric id when the lookup fails or the entry does not fit in the 1024-byte
// buffer, so uid 1000 with no entry gives "1000".
std::string UserName(uid_t uid) {
  char buf[1024];
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found != nullptr) return found->pw_name;
  return std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  char buf[1024];
  group gr{};
  group* found = nullptr;
  if (::getgrgid_r(gid, &gr, buf, sizeof buf, &found) == 0 && found != nullptr) return found->gr_name;
  return std::to_string(gid);
}

// "owner root:dialout, mode 0664"
std::string OwnerAndMode(const struct stat& st) {
  // Only the permission bits are printed, as four octal digits: a st_mode of 0100664 gives "0664".
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return "owner " + UserName(st.st_uid) + ":" + GroupName(st.st_gid) + ", mode " + mode;
}

// Names the type of a non-regular file for messages; any type not listed above gives "no regular
// file".
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "no regular file";
}

HiveError Untrusted(const std::string& path, const struct stat& st) {
  return Failed(kErrorAccessDenied, path,
                "refused (" + OwnerAndMode(st) +
                    "): a program with root's power takes its settings only from a file and "
                    "folder that belong to root and that no group or other user may write");
}

HiveError SymbolicLink(const std::string& path) {
  char target[PATH_MAX];
  // readlink does not add a terminator, so only the n bytes it returned are used; if it fails or
  // returns nothing, the message names no target.
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  const std::string to = n > 0 ? " to " + std::string(target, static_cast<std::size_t>(n)) : "";
  return Failed(kErrorAccessDenied, path,
                "refused: a symbolic link" + to + ", which a program with root's power does not follow");
}

// Root's (or, for the service, its own user's) and writable by no one else.
bool Trusted(const struct stat& st) {
  // Mode 0644 owned by root passes; 0664 fails because of S_IWGRP, whoever owns the file.
  return (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The folder of the file, opened (O_PATH: no read right needed) and, for
// kRootOnly, checked; every later step works relative to it, so the file
// named in it is the one that was checked.
struct Folder {
  Fd fd;
  std::string path;  // for the log
  std::string name;  // of the file in it
  std::string file;  // path + name, for the log
};

HiveError OpenFolder(const std::string& hivePath, HiveTrust trust, bool forWriting, Folder& folder) {
  std::string target = hivePath;
  if (trust == HiveTrust::kCallersRights) {
    char resolved[PATH_MAX];
    // If realpath fails, for example because the file does not exist yet, the path is used as
    // given.
    if (::realpath(hivePath.c_str(), resolved) != nullptr) target = resolved;
  }
  folder.path = DirOf(target);
  folder.name = BaseOf(target);
  folder.file = target;
  const bool rootOnly = trust == HiveTrust::kRootOnly;
  struct stat st {};
  // Checked before the open so that a linked folder gets a message naming its target instead of a
  // bare ELOOP from O_NOFOLLOW.
  if (rootOnly && ::lstat(folder.path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return SymbolicLink(folder.path);
  }
  // O_PATH needs no read right on the folder; the descriptor serves only as an anchor for the *at
  // calls.
  folder.fd.reset(::open(folder.path.c_str(),
                         O_PATH | O_DIRECTORY | O_CLOEXEC | (rootOnly ? O_NOFOLLOW : 0)));
  if (folder.fd.get() < 0) {
    const int err = errno;
    // Only the package or an install makes the folder; a source build has none.
    if ((err == ENOENT || err == ENOTDIR) && forWriting) {
      return Failed(kErrorPathNotFound, folder.path, "no such folder");
    }
    return FailedErrno(err, folder.path);
  }
  // fstat on the opened descriptor checks the folder that is actually held, even if the path was
  // swapped after the open.
  if (rootOnly && (::fstat(folder.fd.get(), &st) != 0 || !Trusted(st))) {
    return Untrusted(folder.path, st);
  }
  return {};
}

// What a file must be to be read, checked before it is opened and again on
// what was opened.
HiveError CheckFile(const Folder& folder, HiveTrust trust, const struct stat& st) {
  // Checks run in this order: link, file type, size, then owner and mode, so the message names the
  // first rule that was broken.
  if (trust == HiveTrust::kRootOnly && S_ISLNK(st.st_mode)) return SymbolicLink(folder.file);
  if (!S_ISREG(st.st_mode)) {
    return Failed(kErrorBadDb, folder.file, std::string(KindOf(st.st_mode)) + ", not a regular file");
  }
  // kMaxHiveBytes is 1 MiB, so a 1048577-byte file is refused.
  if (st.st_size > static_cast<off_t>(kMaxHiveBytes)) {
    return Failed(kErrorFileTooLarge, folder.file,
                  "larger than " + std::to_string(kMaxHiveBytes) + " bytes");
  }
  if (trust == HiveTrust::kRootOnly && !Trusted(st)) return Untrusted(folder.file, st);
  return {};
}

// Loops over short writes and retries EINTR; a write that returns 0 counts as a failure, so the
// loop cannot spin forever.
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

HiveTrust DefaultHiveTrust() { return ::geteuid() == 0 ? HiveTrust::kRootOnly : HiveTrust::kCallersRights; }

HiveFile::HiveFile(std::string path, HiveTrust trust) : m_path(std::move(path)), m_trust(trust) {}

HiveError HiveFile::Read(std::string& bytes) const {
  bytes.clear();
  Folder folder;
  if (HiveError e = OpenFolder(m_path, m_trust, false, folder); !e.Ok()) return e;
  // Without following, fstatat reports a link as a link, which CheckFile then refuses under
  // kRootOnly.
  const int noFollow = m_trust == HiveTrust::kRootOnly ? AT_SYMLINK_NOFOLLOW : 0;
  struct stat st {};
  if (::fstatat(folder.fd.get(), folder.name.c_str(), &st, noFollow) != 0) {
    return FailedErrno(errno, folder.file);
  }
  if (HiveError e = CheckFile(folder, m_trust, st); !e.Ok()) return e;
  // O_NONBLOCK and O_NOCTTY make the open harmless if a FIFO or terminal took the name after
  // fstatat; the fstat check that follows then refuses it.
  Fd fd(::openat(folder.fd.get(), folder.name.c_str(),
                 O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY |
                     (m_trust == HiveTrust::kRootOnly ? O_NOFOLLOW : 0)));
  if (fd.get() < 0) return FailedErrno(errno, folder.file);
  // It may have been replaced between the look and the open.
  if (::fstat(fd.get(), &st) != 0) return FailedErrno(errno, folder.file);
  if (HiveError e = CheckFile(folder, m_trust, st); !e.Ok()) return e;
  // One byte more than the limit lets a file that grew after fstat show up as got exceeding
  // kMaxHiveBytes; the loop ends at end of file or when the buffer is full.
  bytes.resize(kMaxHiveBytes + 1);
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FailedErrno(errno, folder.file);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxHiveBytes) {  // grew while read
    bytes.clear();
    return Failed(kErrorFileTooLarge, folder.file, "larger than " + std::to_string(kMaxHiveBytes) + " bytes");
  }
  bytes.resize(got);
  return {};
}

HiveError HiveFile::Load(RegFileContents& contents) const {
  std::string bytes;
  if (HiveError e = Read(bytes); !e.Ok()) return e;
  // ParseRegFile accepts an empty or blank file as a hive with no keys, so only a first non-blank
  // line that is not the header is refused here.
  if (!ParseRegFile(bytes, contents)) {
    return Failed(kErrorBadDb, m_path, "not a registry file (no \"Windows Registry Editor Version 5.00\" line)");
  }
  return {};
}

HiveError HiveFile::CheckWritable(bool fileMustExist) const {
  Folder folder;
  if (HiveError e = OpenFolder(m_path, m_trust, true, folder); !e.Ok()) return e;
  struct stat st {};
  // A rename into the folder needs both write and search rights on it.
  if (::faccessat(folder.fd.get(), ".", W_OK | X_OK, 0) != 0) {
    const int err = errno;
    // If even fstat fails, the original access error is reported instead.
    if (::fstat(folder.fd.get(), &st) != 0) return FailedErrno(err, folder.path);
    HiveError e = Failed(kErrorAccessDenied, folder.path, "no write access for this user (" + OwnerAndMode(st) + ")");
    e.noWriteAccess = true;
    return e;
  }
  if (::faccessat(folder.fd.get(), folder.name.c_str(), W_OK, 0) != 0) {
    const int err = errno;
    // A missing file is acceptable when the caller allows it, since Save creates it.
    if (err == ENOENT && !fileMustExist) return {};
    // Only EACCES gets the owner and mode detail; any other error is reported from errno.
    if (err != EACCES || ::fstatat(folder.fd.get(), folder.name.c_str(), &st, 0) != 0) {
      return FailedErrno(err, folder.file);
    }
    HiveError e = Failed(kErrorAccessDenied, folder.file, "no write access for this user (" + OwnerAndMode(st) + ")");
    e.noWriteAccess = true;
    return e;
  }
  return {};
}

// The outcome is kept in m_result; on any failure m_fd stays -1, so the destructor has nothing to
// close.
HiveFile::Lock::Lock(const HiveFile& file) {
  Folder folder;
  m_result = OpenFolder(file.m_path, file.m_trust, true, folder);
  if (!m_result.Ok()) return;
  const std::string name = folder.name + ".lock";
  const std::string path = folder.file + ".lock";
  // Looked at before it is opened: opening a device may have effects of its
  // own, and a FIFO opened to block would hang every writer.
  struct stat st {};
  if (::fstatat(folder.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    m_result = Failed(kErrorAccessDenied, path, std::string(KindOf(st.st_mode)) + ", not a regular lock file");
    return;
  }
  // Read access is enough for flock. A new lock file gets 0644 under kRootOnly and 0664 otherwise,
  // both reduced by the umask; O_NOFOLLOW turns a link into ELOOP, which is reported separately.
  Fd fd(::openat(folder.fd.get(), name.c_str(),
                 O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                 file.m_trust == HiveTrust::kRootOnly ? 0644 : 0664));
  if (fd.get() < 0) {
    const int err = errno;
    m_result = err == ELOOP ? Failed(kErrorAccessDenied, path, "a symbolic link, not a regular lock file")
                            : FailedErrno(err, path);
    return;
  }
  // Checked again because the name may have been replaced between fstatat and openat.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    m_result = Failed(kErrorAccessDenied, path, std::string(KindOf(st.st_mode)) + ", not a regular lock file");
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
  // A non-blocking lock polled against a deadline bounds the wait; EINTR is retried, and any other
  // error ends the wait with the same timeout error.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline) {
      m_result = Failed(kErrorLockTimeout, path, "held by another writer for too long");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // m_fd takes ownership, so the lock lasts until the destructor closes it.
  m_fd = fd.release();
}

HiveFile::Lock::~Lock() {
  if (m_fd >= 0) ::close(m_fd);  // releases the lock
}

// The lock held also makes any temporary file left beside the file a
// leftover of a killed save.
HiveError HiveFile::Save(const RegFileContents& contents) const {
  Folder folder;
  if (HiveError e = OpenFolder(m_path, m_trust, true, folder); !e.Ok()) return e;
  const int dir = folder.fd.get();
  // For "hive.reg" the name is ".hive.reg.tmp": a hidden file in the same folder, so renameat
  // stays within one filesystem.
  const std::string tmp = "." + folder.name + ".tmp";
  ::unlinkat(dir, tmp.c_str(), 0);
  // Because any leftover was just removed, O_EXCL creates a fresh file here, and O_NOFOLLOW
  // refuses a link planted in its place.
  Fd fd(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (fd.get() < 0) return FailedErrno(errno, folder.path + "/" + tmp);
  // Removes the temporary file on every failure after it is created.
  auto fail = [&](HiveError e) {
    ::unlinkat(dir, tmp.c_str(), 0);
    return e;
  };
  auto failErrno = [&](const std::string& path) { return fail(FailedErrno(errno, path)); };

  struct stat original {};
  struct stat fresh {};
  if (::fstat(fd.get(), &fresh) != 0) return failErrno(folder.file);
  if (::fstatat(dir, folder.name.c_str(), &original, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(original.st_mode)) {
    // Keep the owner group (and, for root, the owner) and the mode, so the
    // users who could write the file still can.
    const uid_t owner = ::geteuid() == 0 ? original.st_uid : static_cast<uid_t>(-1);
    // fchown is called only when group or owner differ, so a matching file needs no chown right.
    if ((original.st_gid != fresh.st_gid || (owner != static_cast<uid_t>(-1) && owner != fresh.st_uid)) &&
        ::fchown(fd.get(), owner, original.st_gid) != 0) {
      return failErrno(folder.file);
    }
    if (::fchmod(fd.get(), original.st_mode & 07777) != 0) return failErrno(folder.file);
  } else if (m_trust == HiveTrust::kRootOnly) {
    // Whatever the umask, a new file of root's is writable by no one else.
    if (::fchmod(fd.get(), 0644) != 0) return failErrno(folder.file);
  } else {
    // A new file in a shared folder (set-group-ID, like /etc/veltora) stays
    // writable for the folder's group.
    struct stat st {};
    // Only when the folder has the set-group-ID bit is 0664 applied; otherwise the umask-reduced
    // 0666 stays.
    if (::fstat(dir, &st) == 0 && (st.st_mode & S_ISGID) != 0) ::fchmod(fd.get(), 0664);
  }
  // fsync before the rename puts the data on disk before the name points at it, so a crash leaves
  // the old file or the whole new one.
  if (!WriteAll(fd.get(), SerializeRegFile(contents)) || ::fsync(fd.get()) != 0) {
    return failErrno(folder.file);
  }
  // close can report a delayed write error; release keeps Fd from closing the descriptor a second
  // time.
  if (::close(fd.release()) != 0) return failErrno(folder.file);
  if (::renameat(dir, tmp.c_str(), dir, folder.name.c_str()) != 0) return failErrno(folder.file);
  // fsync on the folder makes the rename itself durable; if the open fails, this step is skipped.
  Fd sync(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (sync.get() >= 0) ::fsync(sync.get());
  return {};
}

}  // namespace veltora
