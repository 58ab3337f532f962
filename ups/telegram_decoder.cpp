#include "ups/telegram_decoder.h"

namespace veltora {

std::int32_t TelegramDecoder::s_nFrameState = FRAME_IDLE;
std::int32_t TelegramDecoder::s_nDataCount = 0;

namespace {

bool IsStartCode(std::uint8_t byte) { return byte == '!' || byte == '#' || byte == '%'; }
bool IsEndCode(std::uint8_t byte) { return byte == '"' || byte == '$' || byte == '&'; }

}  // namespace

// A byte that breaks a frame is consumed with it: even a 0xE4 that fails as a
// start or end code does not open the next frame.
bool TelegramDecoder::Feed(std::uint8_t byte,
                           std::array<std::uint8_t, kTelegramDataBytes>& telegram) {
  switch (s_nFrameState) {
    case FRAME_IDLE:
      if (byte == kTelegramMarker) s_nFrameState = FRAME_START_CODE;
      return false;
    case FRAME_START_CODE:
      if (IsStartCode(byte)) {
        s_nDataCount = 0;
        s_nFrameState = FRAME_DATA;
      } else {
        s_nFrameState = FRAME_IDLE;
      }
      return false;
    case FRAME_DATA:
      if (s_nDataCount >= 0 && s_nDataCount < kTelegramDataBytes) {
        // Data bytes are not escaped: markers and codes are data here.
        telegram[static_cast<std::size_t>(s_nDataCount)] = byte;
        ++s_nDataCount;
      } else {
        // The 21st byte after the start code must be the closing marker.
        s_nFrameState = (byte == kTelegramMarker && s_nDataCount == kTelegramDataBytes)
                            ? FRAME_END_CODE
                            : FRAME_IDLE;
      }
      return false;
    case FRAME_END_CODE:
      if (IsEndCode(byte)) return true;  // stays here until FrameHandled()
      s_nFrameState = FRAME_IDLE;
      return false;
    default:
      s_nFrameState = FRAME_IDLE;
      return false;
  }
}

void TelegramDecoder::FrameHandled() { s_nFrameState = FRAME_IDLE; }

void TelegramDecoder::ResetProcessState() {
  s_nFrameState = FRAME_IDLE;
  s_nDataCount = 0;
}

}  // namespace veltora
