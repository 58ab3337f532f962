// The bytes the simulated UPS puts on the line.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "options.h"

namespace upssim {

inline constexpr std::uint8_t kMarker = 0xE4;
inline constexpr std::uint8_t kBatteryFlag = 0x08;  // bit 3 of data byte 0
inline constexpr std::size_t kTelegramBytes = 24;
// Where --truncate-every cuts: the marker, the start code and ten data bytes.
inline constexpr std::size_t kTruncatedBytes = 12;

using Telegram = std::array<std::uint8_t, kTelegramBytes>;

// Telegram number `sequence` (counting from 0) for the given power state.
Telegram MakeTelegram(Power power, std::uint64_t sequence, const Codes& codes);

// Everything sent at one tick: for each of the burst's telegrams, the noise
// bytes and then the telegram, cut short when its number is due for
// truncation. `sequence` counts on across ticks.
class TickWriter {
 public:
  TickWriter(const Options& options, std::uint32_t seed);

  std::vector<std::uint8_t> Tick(Power power);
  std::uint64_t Sent() const { return m_sequence; }

 private:
  const Options& m_options;
  std::mt19937 m_random;
  std::uint64_t m_sequence = 0;
};

}  // namespace upssim
