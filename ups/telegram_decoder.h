// Frames UPS telegrams out of the serial byte stream:
// 0xE4, start code, 20 data bytes, 0xE4, end code.
#pragma once

#include <array>
#include <cstdint>

namespace veltora {

inline constexpr std::uint8_t kTelegramMarker = 0xE4;
inline constexpr int kTelegramDataBytes = 20;
inline constexpr int kTelegramBytes = 24;

// Bit 3 of data byte 0: the UPS runs on battery.
inline constexpr std::uint8_t BATTERY_FLAG = 0x08;

enum FrameState : std::int32_t {
  FRAME_IDLE = 0,
  FRAME_START_CODE = 1,
  FRAME_DATA = 2,
  FRAME_END_CODE = 3,
};

struct UpsTelegram {
  std::array<std::uint8_t, kTelegramBytes> bytes{};
};

// The decoder's state lives in process-wide storage and is kept for the whole
// run, across reopened ports: a frame begun on one port can be completed by
// bytes from the next.
class TelegramDecoder {
 public:
  // Feeds one byte. Data bytes go to telegram[count] as they arrive. Returns
  // true when the byte completed a frame.
  static bool Feed(std::uint8_t byte, std::array<std::uint8_t, kTelegramDataBytes>& telegram);
  // Back to FRAME_IDLE after a completed frame has been handled.
  static void FrameHandled();

  // For tests and fuzzing only: the state of a freshly started process.
  static void ResetProcessState();

  static std::int32_t s_nFrameState;
  static std::int32_t s_nDataCount;
};

}  // namespace veltora
