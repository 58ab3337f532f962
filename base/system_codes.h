// Values the program shares with the window system it grew up on: error codes,
// comm event bits, message numbers and the SYSTEMTIME layout. The core speaks
// these numbers; every platform layer translates to and from them.
#pragma once

#include <cstdint>
#include <string>

namespace veltora {

// All user-interface texts are UTF-16.
using Text = std::u16string;

// 32-bit system error codes, 0 for success.
using ErrorCode = std::uint32_t;
inline constexpr ErrorCode kErrorSuccess = 0;
inline constexpr ErrorCode kErrorFileNotFound = 2;
inline constexpr ErrorCode kErrorAccessDenied = 5;
inline constexpr ErrorCode kErrorInvalidHandle = 6;
inline constexpr ErrorCode kErrorGenFailure = 31;
inline constexpr ErrorCode kErrorInvalidParameter = 87;
inline constexpr ErrorCode kErrorMoreData = 234;
inline constexpr ErrorCode kErrorAlreadyInitialized = 1247;
inline constexpr ErrorCode kErrorNotAllAssigned = 1300;

// Comm events (low word of a serial notification's WPARAM).
inline constexpr std::uint32_t kEvRxChar = 0x0001;
inline constexpr std::uint32_t kEvBreak = 0x0040;
inline constexpr std::uint32_t kEvErr = 0x0080;
inline constexpr std::uint32_t kEnabledCommEvents = kEvRxChar | kEvBreak | kEvErr;  // 0x00C1

// Line errors (high word of a serial notification's WPARAM).
inline constexpr std::uint32_t kCeRxOver = 0x0001;
inline constexpr std::uint32_t kCeOverrun = 0x0002;
inline constexpr std::uint32_t kCeRxParity = 0x0004;
inline constexpr std::uint32_t kCeFrame = 0x0008;
inline constexpr std::uint32_t kCeBreak = 0x0010;

// Line format and flow control as the channel takes them.
inline constexpr std::uint32_t kBaud9600 = 9600;
inline constexpr std::uint8_t kDataBits8 = 8;
inline constexpr std::uint8_t kNoParity = 0;
inline constexpr std::uint8_t kOneStopBit = 0;
inline constexpr std::uint32_t kHandshakeOff = 0;
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

// Window messages and keys the core looks at.
inline constexpr std::uint32_t kWmKeyDown = 0x0100;
inline constexpr std::uint32_t kWmMouseMove = 0x0200;
inline constexpr std::uint32_t kWmLButtonDblClk = 0x0203;
inline constexpr std::uint32_t kWmRButtonUp = 0x0205;
inline constexpr std::uint32_t kWmApp = 0x8000;
inline constexpr std::uint32_t kWmIconNotify = kWmApp + 10;  // WM_ICON_NOTIFY
inline constexpr std::uint32_t kVkReturn = 0x0D;
inline constexpr std::uint32_t kVkEscape = 0x1B;

// Notification codes of WM_COMMAND.
inline constexpr std::uint32_t kBnClicked = 0;
inline constexpr std::uint32_t kStnClicked = 0;
inline constexpr std::uint32_t kStnDblClk = 1;
inline constexpr std::uint32_t kLbnSelChange = 1;

// Message box types.
inline constexpr std::uint32_t kMbOk = 0x00000000;
inline constexpr std::uint32_t kMbIconError = 0x00000010;
inline constexpr std::uint32_t kMbIconWarning = 0x00000030;

// Registry value types.
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;

// KEY_READ | KEY_WRITE, and KEY_READ alone
inline constexpr std::uint32_t kKeyReadWrite = 0x2001F;
inline constexpr std::uint32_t kKeyRead = 0x20019;

// InitCommonControlsEx class set.
inline constexpr std::uint32_t kIccWin95Classes = 0xFF;

// A window message as the dialog's pre-translation sees it.
struct WindowMessage {
  std::uint32_t message = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
};

// The SYSTEMTIME layout: eight 16-bit fields.
struct SystemTime {
  std::uint16_t wYear = 0;
  std::uint16_t wMonth = 0;
  std::uint16_t wDayOfWeek = 0;
  std::uint16_t wDay = 0;
  std::uint16_t wHour = 0;
  std::uint16_t wMinute = 0;
  std::uint16_t wSecond = 0;
  std::uint16_t wMilliseconds = 0;
  friend bool operator==(const SystemTime&, const SystemTime&) = default;
};

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

}  // namespace veltora
