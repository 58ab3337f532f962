// The single-instance name on Linux: a file <dir>/<name>.lock that the first
// instance holds an flock on for its whole life. The kernel drops the lock
// when the process ends in any way, SIGKILL included, so a file left behind
// by a dead instance does not count: a name exists only while some process
// holds the lock.
//
// <dir> is $XDG_RUNTIME_DIR (one per user session) when it is an absolute
// path to a folder of this user, else /tmp/veltora-<uid>, created 0700 and
// used only while it is a real folder of this user that nobody else can
// enter.
#pragma once

#include <cstdint>
#include <string>

#include "app/instance_guard.h"

namespace veltora {

class LockFileNamedObjects : public INamedObjectSpace {
 public:
  // Takes the folder from $XDG_RUNTIME_DIR.
  LockFileNamedObjects();
  // runtimeDir stands for $XDG_RUNTIME_DIR (empty: unset); the fall-back
  // folder is made under tmpBase.
  LockFileNamedObjects(std::string runtimeDir, std::string tmpBase);

  bool Exists(const Text& name) override;
  // Holds the lock until the process ends and stores the window handle in
  // the file as 4 bytes, little-endian. False when another process holds it,
  // when this process already does, or when no safe folder is available.
  bool Create(const Text& name, std::uint32_t mainWindowHandle) override;

  // The folder in use, made if asked; empty when none is safe to use.
  std::string Directory(bool create) const;
  // The lock file of a name; empty for a name that is not a plain file name.
  std::string LockPath(const Text& name, bool create) const;

 private:
  std::string m_runtimeDir;
  std::string m_tmpBase;
};

}  // namespace veltora
