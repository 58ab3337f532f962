// The settings as the driver sees them: the port from ups.conf, and the
// delay and the abort rule from ups.conf where it gives them, otherwise from
// the settings file. The driver never writes the settings file; it does not
// even create it when it is missing (the core's fall-backs apply then).
#pragma once

#include <cstdint>
#include <optional>

#include "settings/registry.h"

namespace veltora {

class UpsConfRegistry : public IRegistry {
 public:
  UpsConfRegistry(IRegistry& base, Text port, std::optional<std::uint32_t> shutdownDelay,
                  std::optional<bool> abortOnMains);

  ErrorCode OpenKey(const Text& subKey, std::uint32_t access, RegHandle& key) override;
  ErrorCode CreateKey(const Text& subKey, std::uint32_t access, RegHandle& key) override;
  ErrorCode QueryValue(RegHandle key, const Text& name, std::uint32_t& type, std::uint8_t* data,
                       std::uint32_t& size) override;
  ErrorCode SetValue(RegHandle key, const Text& name, std::uint32_t type,
                     const std::uint8_t* data, std::uint32_t size) override;
  ErrorCode CloseKey(RegHandle key) override;

 private:
  // The handle given out when the settings file has no such key.
  static constexpr RegHandle kOnlyOurs = ~RegHandle{0};

  IRegistry& m_base;
  Text m_port;
  std::optional<std::uint32_t> m_delay;
  std::optional<bool> m_abort;
};

}  // namespace veltora
