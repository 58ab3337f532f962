// Veltora.exe's channel as the dialog sees it: a COM port that would not
// open (an adapter not yet plugged in, a port held by a copy in another
// session) is tried again every 2 s until it opens or another is opened.
#pragma once

#include "base/win32/win32_api.h"

#include <functional>

#include "serial/serial_channel.h"

namespace veltora::win32 {

class Win32PortRetry : public ISerialChannel {
 public:
  static constexpr UINT kRetryMs = 2000;

  // retryable: whether the port of a failed Open is worth trying again (a
  // COM port, not a nut:// name, which its channel keeps trying itself).
  // reopen: the program's open sequence for a port (the dialog's OpenPort
  // and its tray display), run on the user-interface thread when a retry
  // is due.
  Win32PortRetry(ISerialChannel& channel, std::function<bool(const Text& port)> retryable,
                 std::function<void(const Text& port)> reopen);
  ~Win32PortRetry() override;
  Win32PortRetry(const Win32PortRetry&) = delete;
  Win32PortRetry& operator=(const Win32PortRetry&) = delete;

  ErrorCode Open(const Text& port, std::uint32_t messageId, std::intptr_t lParam,
                 std::uint32_t inQueue, std::uint32_t outQueue) override;
  ErrorCode SetLineFormat(std::uint32_t baud, std::uint8_t dataBits, std::uint8_t parity,
                          std::uint8_t stopBits) override {
    return m_channel.SetLineFormat(baud, dataBits, parity, stopBits);
  }
  ErrorCode SetFlowControl(std::uint32_t handshake) override {
    return m_channel.SetFlowControl(handshake);
  }
  ErrorCode Read(std::uint8_t* buffer, std::uint32_t len, std::uint32_t& read,
                 std::uint32_t timeoutMs) override {
    return m_channel.Read(buffer, len, read, timeoutMs);
  }
  ErrorCode Purge() override { return m_channel.Purge(); }
  ErrorCode Close() override;
  bool IsOpen() const override { return m_channel.IsOpen(); }

  // A retry is due every kRetryMs (a thread timer of the user-interface thread).
  bool Retrying() const { return m_timer != 0; }

 private:
  static void CALLBACK OnTimer(HWND window, UINT message, UINT_PTR id, DWORD time);
  void Arm();
  void Disarm();
  void Retry();

  ISerialChannel& m_channel;
  std::function<bool(const Text&)> m_retryable;
  std::function<void(const Text&)> m_reopen;
  Text m_port;
  UINT_PTR m_timer = 0;
};

}  // namespace veltora::win32
