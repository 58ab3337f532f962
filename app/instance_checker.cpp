#include "app/instance_guard.h"

namespace veltora {

CInstanceChecker::CInstanceChecker(INamedObjectSpace& space, const Text& name)
    : m_space(space), m_name(name) {}

Text CInstanceChecker::MappingName() const { return m_name + kInstanceNameSuffix; }

bool CInstanceChecker::IsAnotherInstanceRunning() { return m_space.Exists(MappingName()); }

// Only the existence of the name matters; the handle written into it is
// never read back. Test and creation are not atomic: two copies started at
// the same moment may both run, and the second then fails to open the port.
bool CInstanceChecker::RegisterAsFirstInstance(std::uint32_t mainWindowHandle) {
  if (IsAnotherInstanceRunning()) return false;
  return m_space.Create(MappingName(), mainWindowHandle);
}

}  // namespace veltora
