// Named file mappings in the paging file as the single-instance guard's
// system-wide names.
#pragma once

#include "app/instance_guard.h"
#include "base/win32/win32_api.h"

namespace veltora::win32 {

class Win32NamedObjects : public INamedObjectSpace {
 public:
  bool Exists(const Text& name) override;
  // The mapping's handle stays open until the process ends; the system then
  // drops the name, also after a crash.
  bool Create(const Text& name, std::uint32_t mainWindowHandle) override;
};

}  // namespace veltora::win32
