// The settings file on disk: read whole and bounded, written atomically
// beside itself, writers serialised by a lock file.
#pragma once

#include <cstddef>
#include <string>

#include "base/system_codes.h"
#include "settings/linux/reg_file_format.h"

namespace veltora {

// Codes of this store beyond the shared ones.
inline constexpr ErrorCode kErrorFileTooLarge = 223;  // ERROR_FILE_TOO_LARGE
inline constexpr ErrorCode kErrorBadDb = 1009;        // ERROR_BADDB: not a registry file
inline constexpr ErrorCode kErrorKeyDeleted = 1018;   // ERROR_KEY_DELETED
inline constexpr ErrorCode kErrorLockTimeout = 33;    // ERROR_LOCK_VIOLATION
inline constexpr ErrorCode kErrorPathNotFound = 3;    // ERROR_PATH_NOT_FOUND: no settings folder

// A larger file is unreadable (kErrorFileTooLarge).
inline constexpr std::size_t kMaxHiveBytes = 1u << 20;

// Reads and parses the file: kErrorFileNotFound when it does not exist.
ErrorCode LoadHive(const std::string& path, RegFileContents& contents);

// The file the path names (a symbolic link is followed, so saving replaces
// the file it points to, not the link).
std::string TargetPath(const std::string& path);
std::string DirOf(const std::string& path);

// A save replaces the file by rename, which needs the folder writable; the
// file itself must be writable too, or the user has no business changing it.
ErrorCode CheckWritable(const std::string& target, bool fileMustExist);

// Serialises writers: an flock on <file>.lock beside the file. Read access
// is enough for flock, so a lock file created by another user still works.
class HiveLock {
 public:
  explicit HiveLock(const std::string& target);
  ~HiveLock();
  HiveLock(const HiveLock&) = delete;
  HiveLock& operator=(const HiveLock&) = delete;
  ErrorCode Result() const { return m_rc; }

 private:
  int m_fd = -1;
  ErrorCode m_rc = kErrorGenFailure;
};

// Writes the new image beside the file, makes it durable and renames it over
// the file, so a reader or a crash sees the old file or the new one, whole.
// Called with the lock held.
ErrorCode SaveHive(const std::string& target, const RegFileContents& contents);

}  // namespace veltora
