/*
 * Builds the byte stream the UPS simulator writes. MakeTelegram lays out one zero-filled 24-byte
 * telegram framed by the marker at both ends. TickWriter puts random noise before each telegram of
 * a burst and keeps the sequence count across calls, so cycling codes and truncation continue from
 * one tick to the next.
 */
#include "telegram.h"

namespace upssim {

namespace {
constexpr char kStartCodes[] = {'!', '#', '%'};
constexpr char kEndCodes[] = {'"', '$', '&'};
}  // namespace

Telegram MakeTelegram(Power power, std::uint64_t sequence, const Codes& codes) {
  Telegram t{};
  char start = codes.start;
  char end = codes.end;
  if (codes.cycle) {
    // Start code fastest, so nine telegrams in a row carry all nine pairs.
    start = kStartCodes[sequence % 3];
    // Sequence 4 gives start index 4 % 3 = 1 and end index (4 / 3) % 3 = 1, which is '#' and '$'.
    end = kEndCodes[(sequence / 3) % 3];
  }
  t[0] = kMarker;
  t[1] = static_cast<std::uint8_t>(start);
  t[2] = power == Power::Battery ? kBatteryFlag : 0x00;
  t[3] = static_cast<std::uint8_t>(sequence & 0xFF);
  t[22] = kMarker;
  t[23] = static_cast<std::uint8_t>(end);
  return t;
}

TickWriter::TickWriter(const Options& options, std::uint32_t seed)
    : m_options(options), m_random(seed) {}

std::vector<std::uint8_t> TickWriter::Tick(Power power) {
  std::vector<std::uint8_t> bytes;
  // 255 values: every byte but the marker, so noise never opens a frame.
  std::uniform_int_distribution<int> noise(0, 254);
  for (int i = 0; i < m_options.burst; ++i) {
    for (int n = 0; n < m_options.noise; ++n) {
      const int value = noise(m_random);
      // Draws at or above the marker move up by one, so 228 becomes 229 and 254 becomes 255.
      bytes.push_back(static_cast<std::uint8_t>(value >= kMarker ? value + 1 : value));
    }
    const Telegram t = MakeTelegram(power, m_sequence, m_options.codes);
    ++m_sequence;
    // Checked after the increment, so with truncateEvery 3 the telegrams numbered 2, 5 and 8 are
    // cut.
    const bool truncate =
        m_options.truncateEvery > 0 && m_sequence % std::uint64_t(m_options.truncateEvery) == 0;
    bytes.insert(bytes.end(), t.begin(), truncate ? t.begin() + kTruncatedBytes : t.end());
  }
  return bytes;
}

}  // namespace upssim
