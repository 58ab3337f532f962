// The serial port channel as the dialog uses it.
#pragma once

#include <cstdint>

#include "base/system_codes.h"

namespace veltora {

// A UPS state that calls for the power-off now rather than after the
// configured delay. Only a channel that learns more than the battery flag
// (the nut:// channel) reports one; the dialog decides what it means.
enum class PowerAlarm {
  kNone,
  kLowBattery,      // on battery, and the battery is low
  kForcedShutdown,  // the UPS's primary is powering everything off
  kLostOnBattery,   // on battery, and then unheard for longer than the grace
};

// Posted (in the low word) when a channel's PowerAlarm changed; beyond the
// comm events a serial port reports.
inline constexpr std::uint32_t kEvPowerAlarm = 0x4000;

// Where a channel posts its notifications. A channel with a worker posts from
// that thread: the sink is thread-safe and never waits for the user-interface
// thread. A channel driven by the UI thread's own loop posts on that thread,
// and its sink may deliver at once. Either way the front-end delivers each
// notification, in order, to CVeltoraDlg::OnSerialNotify on its UI thread.
class ISerialNotifySink {
 public:
  virtual ~ISerialNotifySink() = default;
  // wParam: low word the comm events, high word the line errors.
  virtual void PostSerialNotify(std::uint32_t wParam, std::intptr_t lParam) = 0;
};

// Each operation returns the last error (0 on success). See CSerialMFC for the
// dialog-side owner.
class ISerialChannel {
 public:
  virtual ~ISerialChannel() = default;
  // Opens the port read/write and exclusive, enables EV_RXCHAR, EV_BREAK and
  // EV_ERR, sets read time-outs that return at once, starts watching the
  // line (a worker, or the program's loop).
  // kErrorAlreadyInitialized when already open. messageId 0 selects
  // WM_SERIAL_NOTIFY; queue sizes 0 keep the driver's.
  virtual ErrorCode Open(const Text& port, std::uint32_t messageId, std::intptr_t lParam,
                         std::uint32_t inQueue, std::uint32_t outQueue) = 0;
  virtual ErrorCode SetLineFormat(std::uint32_t baud, std::uint8_t dataBits, std::uint8_t parity,
                                  std::uint8_t stopBits) = 0;
  virtual ErrorCode SetFlowControl(std::uint32_t handshake) = 0;
  // Never waits: takes up to len queued bytes; read is 0 when none were
  // queued, the channel is closed (kErrorInvalidHandle) or the read failed.
  virtual ErrorCode Read(std::uint8_t* buffer, std::uint32_t len, std::uint32_t& read,
                         std::uint32_t timeoutMs) = 0;
  // Discards both queues; kErrorInvalidHandle when closed.
  virtual ErrorCode Purge() = 0;
  // Stops watching the line (joins a worker), releases the port; 0 on a
  // closed channel. May be called from inside a notification.
  virtual ErrorCode Close() = 0;
  virtual bool IsOpen() const = 0;
  // The alarm in force; a serial port has none.
  virtual PowerAlarm Alarm() const { return PowerAlarm::kNone; }
};

}  // namespace veltora
