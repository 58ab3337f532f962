// The settings file on disk: the one reader of it (a regular file of bounded
// size, never a FIFO or a device, errors as values), the atomic save beside
// it and the lock file that serialises writers. A program acting as root
// takes only root's file in root's folder and follows no symbolic link.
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

// Whose file a program may take.
enum class HiveTrust {
  // A desktop user's: the permissions decide; a symbolic link is followed,
  // so a save replaces the file it points to.
  kCallersRights,
  // With root's power (root, or the service that powers the machine off):
  // the file and its folder must belong to root (or to the program's own
  // user) and be writable by no group or other user; no symbolic link.
  kRootOnly,
};

// kRootOnly for root (effective user id 0), else kCallersRights.
HiveTrust DefaultHiveTrust();

// A failure as a value: the code the registry reports and, for a log line,
// "<path>: <what is wrong>".
struct HiveError {
  ErrorCode code = kErrorSuccess;
  std::string why;
  bool noWriteAccess = false;  // the file can be read, only this user may not change it
  bool Ok() const { return code == kErrorSuccess; }
};

class HiveFile {
 public:
  HiveFile(std::string path, HiveTrust trust);

  const std::string& Path() const { return m_path; }
  HiveTrust Trust() const { return m_trust; }

  // The whole file, at most kMaxHiveBytes of a regular file; kErrorFileNotFound
  // when it (or its folder) does not exist. Never opens anything but a
  // regular file, so a FIFO or a device in its place cannot hang the program.
  HiveError Read(std::string& bytes) const;
  // Read and parsed; kErrorBadDb when it is no registry export.
  HiveError Load(RegFileContents& contents) const;

  // A save replaces the file by rename, which needs the folder writable; the
  // file itself must be writable too, or the user has no business changing
  // it. kErrorPathNotFound when the folder does not exist.
  HiveError CheckWritable(bool fileMustExist) const;

  // Writes the new image beside the file, makes it durable and renames it
  // over the file, so a reader or a crash sees the old file or the new one,
  // whole. Called with the lock held.
  HiveError Save(const RegFileContents& contents) const;

  // Serialises writers: an flock on <file>.lock beside the file. Read access
  // is enough for flock, so a lock file created by another user still works;
  // anything but a regular file there is refused at once.
  class Lock {
   public:
    explicit Lock(const HiveFile& file);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    const HiveError& Result() const { return m_result; }

   private:
    int m_fd = -1;
    HiveError m_result;
  };

 private:
  std::string m_path;
  HiveTrust m_trust;
};

}  // namespace veltora
