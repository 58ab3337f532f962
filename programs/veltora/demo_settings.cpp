/*
 * Makes the demo's private settings folder with mkdtemp and deletes it, with all its contents,
 * when the object is destroyed.
 */
#include "programs/veltora/demo_settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace veltora {

DemoSettings::~DemoSettings() {
  std::error_code ignored;
  // Only a folder that Create made is removed, because a failed or skipped Create leaves m_dir
  // empty; errors are ignored.
  if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ignored);
}

std::optional<std::string> DemoSettings::Create() {
  const char* base = std::getenv("XDG_RUNTIME_DIR");
  if (base == nullptr || *base == '\0') base = std::getenv("TMPDIR");
  if (base == nullptr || *base == '\0') base = "/tmp";
  std::string dir = std::string(base) + "/veltora-demo.XXXXXX";
  if (mkdtemp(dir.data()) == nullptr)
    return "cannot make a settings folder for the demo in " + std::string(base) + ": " +
           std::strerror(errno);
  m_dir = dir;
  return std::nullopt;
}

}  // namespace veltora
