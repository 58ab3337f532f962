// The settings store's registry on the real Windows registry, local machine
// hive.
#pragma once

#include "base/win32/win32_api.h"
#include "settings/registry.h"

namespace veltora::win32 {

class Win32Registry : public IRegistry {
 public:
  // root: the hive; HKEY_LOCAL_MACHINE for the program. Tests may point it
  // elsewhere.
  explicit Win32Registry(HKEY root = HKEY_LOCAL_MACHINE) : m_root(root) {}

  ErrorCode OpenKey(const Text& subKey, std::uint32_t access, RegHandle& key) override;
  ErrorCode CreateKey(const Text& subKey, std::uint32_t access, RegHandle& key) override;
  ErrorCode QueryValue(RegHandle key, const Text& name, std::uint32_t& type, std::uint8_t* data,
                       std::uint32_t& size) override;
  ErrorCode SetValue(RegHandle key, const Text& name, std::uint32_t type,
                     const std::uint8_t* data, std::uint32_t size) override;
  ErrorCode CloseKey(RegHandle key) override;

 private:
  HKEY m_root;
};

}  // namespace veltora::win32
