/*
 * Names the process that holds a serial device. The device is stat'ed, then /proc/locks is
 * searched for a lock on the same device number and inode. Failing that, each readable
 * /proc/<pid>/fd directory is scanned for a character device with the same rdev. The first pid
 * found is formatted together with its comm name.
 */
#include "serial/linux/port_owner.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace veltora {

namespace {

std::string Comm(long pid) {
  // An unreadable comm file gives "", and Describe then leaves out the name.
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::string Describe(long pid) {
  const std::string name = Comm(pid);
  return " (held by process " + std::to_string(pid) + (name.empty() ? "" : ", " + name) + ")";
}

// A lock line: "1: FLOCK  ADVISORY  WRITE 1234 00:05:87 0 EOF"; the device
// numbers are hexadecimal, the inode decimal.
long LockHolder(const struct stat& node) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string ordinal, kind, mode, access, where;
    long pid = 0;
    if (!(fields >> ordinal >> kind)) continue;
    // A blocked waiter has "->" after the ordinal; the kind is read again so that the remaining
    // fields line up.
    if (kind == "->") fields >> kind;  // a waiter, not a holder
    if (!(fields >> mode >> access >> pid >> where)) continue;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    // "00:05:87" gives major 0, minor 5 and inode 87; lines that do not parse are skipped.
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
    // The match is on the device node itself (st_dev and st_ino of the /dev inode), not on the
    // device it stands for.
    if (major == ::major(node.st_dev) && minor == ::minor(node.st_dev) && inode == node.st_ino &&
        pid > 0)
      return pid;
  }
  return 0;
}

long DescriptorHolder(const struct stat& node) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  long found = 0;
  const long self = static_cast<long>(getpid());
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Only numeric directory names are processes, and this process is skipped so that it never
    // reports itself.
    if (pid <= 0 || *end != '\0' || pid == self) continue;
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    if (fds == nullptr) continue;  // another user's process
    while (dirent* fd = readdir(fds)) {
      struct stat target {};
      if (fd->d_name[0] == '.') continue;
      if (stat((fdDir + "/" + fd->d_name).c_str(), &target) != 0) continue;
      // rdev is compared, so a descriptor opened through any node of the same device matches.
      if (S_ISCHR(target.st_mode) && target.st_rdev == node.st_rdev) {
        found = pid;
        break;
      }
    }
    closedir(fds);
    if (found != 0) break;
  }
  closedir(proc);
  return found;
}

}  // namespace

std::string DescribePortHolder(const std::string& devicePath) {
  struct stat node {};
  // A missing path or one that is no character device gives "".
  if (stat(devicePath.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)) return "";
  if (const long pid = LockHolder(node)) return Describe(pid);
  if (const long pid = DescriptorHolder(node)) return Describe(pid);
  return "";
}

}  // namespace veltora
