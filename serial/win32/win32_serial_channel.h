// The serial port channel on the Win32 communications API: an overlapped port
// handle and a worker thread that waits for comm events and posts them, and
// that opens the port again every 2 s when it has gone away.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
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

// The system's text for an error code, one line, e.g. "Access is denied. (5)".
std::string SystemErrorText(DWORD error);

class Win32SerialChannel : public ISerialChannel {
 public:
  // Where the channel's few lines go: a port that would not open and opens
  // again, a port that went away and came back. Called on the worker thread
  // too. By default they go to the debugger (OutputDebugString).
  using Log = std::function<void(const std::string& line)>;

  // How often a port that went away is tried again.
  static constexpr DWORD kReopenIntervalMs = 2000;

  explicit Win32SerialChannel(ISerialNotifySink& sink, Log log = {});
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
  // Open from a successful Open until Close, also while the port is away.
  bool IsOpen() const override { return m_open; }

  ErrorCode LastError() const { return m_lastError; }
  // The port handle while open and present, for inspecting the line settings.
  HANDLE Handle() const { return m_port; }
  // False while the channel is open but its port has gone away and the
  // worker is waiting to open it again.
  bool IsLineUp() const { return m_lineUp.load(); }
  // True once the worker has given up on WaitCommEvent and watches the input
  // queue instead (a port without modem lines under some emulations).
  bool IsPolling() const { return m_polling.load(); }

 private:
  // Opens and prepares the port (events, time-outs, default configuration);
  // INVALID_HANDLE_VALUE with error set on failure.
  HANDLE OpenDevice(DWORD& error) const;
  void Worker();
  // Watches the line until it stops (false) or the port goes away (true).
  bool WatchLine();
  bool PollQueue();
  // The port no longer answers: it has gone away (unplugged, hung up).
  bool LineGone() const;
  void DropLine(DWORD error);
  // Tries the port every kReopenIntervalMs; false when stopped first.
  bool AwaitLine();
  void Notify(DWORD events);
  // Applies dcb to the present port, or keeps it for the reopen.
  ErrorCode ApplyState(DCB& dcb);
  void OpenFailed(DWORD error);
  void Say(const std::string& line) const;
  ErrorCode Fail(DWORD error) { return m_lastError = static_cast<ErrorCode>(error); }

  ISerialNotifySink& m_sink;
  Log m_log;
  // The worker replaces the handle when the port goes and comes back; the
  // user-interface thread uses it under this lock (never for long: reads
  // do not wait).
  mutable std::mutex m_portMutex;
  HANDLE m_port = INVALID_HANDLE_VALUE;
  bool m_open = false;
  std::atomic<bool> m_lineUp{false};
  Text m_name;
  std::wstring m_path;
  // The line settings last applied, applied again to a port opened anew.
  DCB m_dcb{};
  bool m_haveDcb = false;
  // The open failure logged last, so a retry that fails alike says nothing.
  std::string m_openFailure;
  HANDLE m_stop = nullptr;
  std::thread m_worker;
  std::intptr_t m_lParam = 0;
  std::atomic<bool> m_polling{false};
  ErrorCode m_lastError = 0;
};

}  // namespace veltora::win32
