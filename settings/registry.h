// The registry as the settings store sees it: one hive (the local machine),
// keys opened by path, typed values read and written as bytes.
#pragma once

#include <cstdint>

#include "base/system_codes.h"

namespace veltora {

// 0 means "no key".
using RegHandle = std::uint64_t;

class IRegistry {
 public:
  virtual ~IRegistry() = default;
  // Opens subKey under the local machine hive. kErrorFileNotFound when the
  // key does not exist; any other code for every other failure.
  virtual ErrorCode OpenKey(const Text& subKey, std::uint32_t access, RegHandle& key) = 0;
  // Creates (or opens) subKey: no class, non-volatile, default security.
  virtual ErrorCode CreateKey(const Text& subKey, std::uint32_t access, RegHandle& key) = 0;
  // Reads a value into data (size bytes on entry). On return size holds the
  // value's byte count and type its type. kErrorMoreData when it does not
  // fit; kErrorFileNotFound when it does not exist. data may be null to ask
  // for type and size only.
  virtual ErrorCode QueryValue(RegHandle key, const Text& name, std::uint32_t& type,
                               std::uint8_t* data, std::uint32_t& size) = 0;
  virtual ErrorCode SetValue(RegHandle key, const Text& name, std::uint32_t type,
                             const std::uint8_t* data, std::uint32_t size) = 0;
  virtual ErrorCode CloseKey(RegHandle key) = 0;
};

}  // namespace veltora
