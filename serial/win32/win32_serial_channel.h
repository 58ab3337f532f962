// The serial port channel on the Win32 communications API: an overlapped port
// handle and a worker thread that waits for comm events and posts them.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "base/win32/win32_window_context.h"
#include "serial/serial_channel.h"

namespace veltora::win32 {

// Posts WM_SERIAL_NOTIFY to the settings window. Called from the worker.
class WindowSerialSink : public ISerialNotifySink {
 public:
  explicit WindowSerialSink(const WindowContext& context) : m_context(context) {}
  void PostSerialNotify(std::uint32_t wParam, std::intptr_t lParam) override;

 private:
  const WindowContext& m_context;
};

// "COM" and a port number, any case, with nothing else: the names the
// settings window lists, and those beyond them. Anything else (a path, a
// device of another kind) is refused rather than handed to CreateFileW.
bool IsComPortName(const Text& name);
// \\.\COMn, so that COM10 and above open like COM1 to COM9.
std::wstring DevicePath(const Text& name);

// The fields SetLineFormat and SetFlowControl(off) change in the port's
// configuration; everything else stays as the port had it.
void ApplyLineFormat(DCB& dcb, std::uint32_t baud, std::uint8_t dataBits, std::uint8_t parity,
                     std::uint8_t stopBits);
void ApplyFlowControlOff(DCB& dcb);

class Win32SerialChannel : public ISerialChannel {
 public:
  explicit Win32SerialChannel(ISerialNotifySink& sink) : m_sink(sink) {}
  ~Win32SerialChannel() override { Close(); }
  Win32SerialChannel(const Win32SerialChannel&) = delete;
  Win32SerialChannel& operator=(const Win32SerialChannel&) = delete;

  ErrorCode Open(const Text& port, std::uint32_t messageId, std::intptr_t lParam,
                 std::uint32_t inQueue, std::uint32_t outQueue) override;
  ErrorCode SetLineFormat(std::uint32_t baud, std::uint8_t dataBits, std::uint8_t parity,
                          std::uint8_t stopBits) override;
  ErrorCode SetFlowControl(std::uint32_t handshake) override;
  ErrorCode Read(std::uint8_t* buffer, std::uint32_t len, std::uint32_t& read,
                 std::uint32_t timeoutMs) override;
  ErrorCode Purge() override;
  ErrorCode Close() override;
  bool IsOpen() const override { return m_port != INVALID_HANDLE_VALUE; }

  ErrorCode LastError() const { return m_lastError; }
  // The port handle while open, for inspecting the line settings.
  HANDLE Handle() const { return m_port; }
  // True once the worker has given up on WaitCommEvent and watches the input
  // queue instead (a port without modem lines under some emulations).
  bool IsPolling() const { return m_polling.load(); }

 private:
  void Worker();
  void PollQueue();
  void Notify(DWORD events);
  ErrorCode Fail(DWORD error) { return m_lastError = static_cast<ErrorCode>(error); }

  ISerialNotifySink& m_sink;
  HANDLE m_port = INVALID_HANDLE_VALUE;
  HANDLE m_stop = nullptr;
  std::thread m_worker;
  std::intptr_t m_lParam = 0;
  std::atomic<bool> m_polling{false};
  ErrorCode m_lastError = 0;
};

}  // namespace veltora::win32
