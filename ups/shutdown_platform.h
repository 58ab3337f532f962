// The operating system's delayed shutdown and its abort.
#pragma once

#include <cstdint>

#include "base/system_codes.h"

namespace veltora {

struct Luid {
  std::uint32_t lowPart = 0;
  std::int32_t highPart = 0;
};

class IShutdownPlatform {
 public:
  virtual ~IShutdownPlatform() = default;
  // LookupPrivilegeValueW(this computer, "SeShutdownPrivilege").
  virtual bool LookupShutdownPrivilege(Luid& luid) = 0;
  // Enables the privilege in the process token; a platform that needs none
  // succeeds without doing anything.
  virtual bool EnableShutdownPrivilege(const Luid& luid) = 0;
  // A delayed power-off of this computer that shows the message and counts
  // down timeoutSeconds, closes applications without asking, no restart.
  // Returns at once; false when the request was refused.
  virtual bool InitiateSystemShutdown(const Text& message, std::uint32_t timeoutSeconds,
                                      bool forceAppsClosed, bool rebootAfterShutdown) = 0;
  virtual bool AbortSystemShutdown() = 0;
};

}  // namespace veltora
