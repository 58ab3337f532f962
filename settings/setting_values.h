// The three values of the settings key as every program reads and writes
// them: one rule for what a stored value means, and the first-run and
// fall-back values.
#pragma once

#include <cstdint>
#include <optional>

#include "settings/reg_key_holder.h"

namespace veltora {

inline constexpr char16_t kDefaultPort[] = u"COM1";
inline constexpr std::uint32_t kFirstRunDelay = 300;  // written when the key is created
inline constexpr std::uint32_t kFallbackDelay = 30;   // taken when the value cannot be read
inline constexpr std::int32_t kDefaultStop = 1;

// The port name as stored: REG_SZ or REG_EXPAND_SZ (not expanded) of at most
// 255 characters with its terminating NUL; 0 bytes is the empty name.
// Nothing when the value is missing or is no such text.
std::optional<Text> QueryPortName(IRegistry& registry, RegHandle key);

// A REG_DWORD of exactly four bytes (a short value would leave bytes of the
// old one); nothing when missing or of another type or size.
std::optional<std::uint32_t> QueryDword(IRegistry& registry, RegHandle key, const char16_t* name);

// Registry strings are UTF-16LE with their terminator, whatever the host's
// byte order; true when stored.
bool WriteString(IRegistry& registry, RegHandle key, const Text& name, const Text& value);
bool WriteDword(IRegistry& registry, RegHandle key, const char16_t* name, std::uint32_t value);

}  // namespace veltora
