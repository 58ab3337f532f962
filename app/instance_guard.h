// Single-instance guard: one named object per user session that the first
// instance creates and that disappears with its process, crash included.
#pragma once

#include <cstdint>

#include "base/system_codes.h"

namespace veltora {

// The platform's named objects (a named file mapping on Windows, a locked
// file or an abstract socket elsewhere).
class INamedObjectSpace {
 public:
  virtual ~INamedObjectSpace() = default;
  // True when an object of this name exists in the session.
  virtual bool Exists(const Text& name) = 0;
  // Creates the object, holds it until the process ends and stores the main
  // window's handle in it. False when it could not be created.
  virtual bool Create(const Text& name, std::uint32_t mainWindowHandle) = 0;
};

// Fixed for every copy of the program: 36 characters, registry format,
// upper-case hexadecimal, no braces.
inline constexpr char16_t INSTANCE_GUID[] = u"6F1C2B9E-3D4A-4E8B-9C27-5A0F1D3E7B42";
inline constexpr char16_t kInstanceNameSuffix[] = u"_CInstanceChecker_MMF";

class CInstanceChecker {
 public:
  CInstanceChecker(INamedObjectSpace& space, const Text& name);
  bool IsAnotherInstanceRunning();
  bool RegisterAsFirstInstance(std::uint32_t mainWindowHandle);
  // INSTANCE_GUID followed by "_CInstanceChecker_MMF".
  Text MappingName() const;

 private:
  INamedObjectSpace& m_space;
  Text m_name;
};

}  // namespace veltora
