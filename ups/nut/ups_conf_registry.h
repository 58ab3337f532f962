// The settings as the driver sees them: the port, the delay and the abort
// rule from root's ups.conf alone; where ups.conf is silent the core's
// fall-backs apply. Nothing is ever written. Veltora's settings file takes no
// part: the driver starts as root, and that file may be the dialout group's.
#pragma once

#include <cstdint>
#include <optional>

#include "settings/registry.h"

namespace veltora {

class UpsConfRegistry : public IRegistry {
 public:
  UpsConfRegistry(Text port, std::optional<std::uint32_t> shutdownDelay,
                  std::optional<bool> abortOnMains);

  ErrorCode OpenKey(const Text& subKey, std::uint32_t access, RegHandle& key) override;
  ErrorCode CreateKey(const Text& subKey, std::uint32_t access, RegHandle& key) override;
  ErrorCode QueryValue(RegHandle key, const Text& name, std::uint32_t& type, std::uint8_t* data,
                       std::uint32_t& size) override;
  ErrorCode SetValue(RegHandle key, const Text& name, std::uint32_t type,
                     const std::uint8_t* data, std::uint32_t size) override;
  ErrorCode CloseKey(RegHandle key) override;

 private:
  // The one handle given out: every key holds what ups.conf gives.
  static constexpr RegHandle kOnlyOurs = ~RegHandle{0};

  Text m_port;
  std::optional<std::uint32_t> m_delay;
  std::optional<bool> m_abort;
};

}  // namespace veltora
