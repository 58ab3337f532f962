#include "serial/win32/win32_serial_channel.h"

#include <vector>

namespace veltora::win32 {

namespace {
constexpr DWORD kEnabledEvents = EV_RXCHAR | EV_BREAK | EV_ERR;
// The fallback's polling interval and how often it repeats a notice while
// bytes stay queued (the handler may have been busy when the first came).
constexpr DWORD kPollMs = 10;
constexpr DWORD kRepeatMs = 100;
constexpr DWORD kPendingReadMs = 200;
constexpr DWORD kCancelWaitMs = 2000;

DWORD EventsFromErrors(DWORD errors) {
  DWORD events = 0;
  if (errors & (CE_FRAME | CE_OVERRUN | CE_RXPARITY)) events |= EV_ERR;
  if (errors & CE_BREAK) events |= EV_BREAK;
  return events;
}
}  // namespace

void WindowSerialSink::PostSerialNotify(std::uint32_t wParam, std::intptr_t lParam) {
  HWND window = m_context.Window();
  if (window != nullptr) PostMessageW(window, SerialNotifyMessage(), wParam, lParam);
}

bool IsComPortName(const Text& name) {
  if (name.size() < 4 || name.size() > 6) return false;
  const auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
  if (upper(name[0]) != u'C' || upper(name[1]) != u'O' || upper(name[2]) != u'M') return false;
  if (name[3] == u'0') return false;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (name[i] < u'0' || name[i] > u'9') return false;
  }
  return true;
}

std::wstring DevicePath(const Text& name) {
  std::wstring path = L"\\\\.\\";
  for (char16_t c : name) path.push_back(static_cast<wchar_t>(c));
  return path;
}

ErrorCode Win32SerialChannel::Open(const Text& port, std::uint32_t /*messageId*/,
                                   std::intptr_t lParam, std::uint32_t inQueue,
                                   std::uint32_t outQueue) {
  m_lastError = 0;
  if (IsOpen()) return Fail(ERROR_ALREADY_INITIALIZED);
  if (!IsComPortName(port)) return Fail(ERROR_FILE_NOT_FOUND);

  const std::wstring path = DevicePath(port);
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Fail(GetLastError());

  if ((inQueue || outQueue) && !SetupComm(handle, inQueue, outQueue)) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    return Fail(error);
  }
  if (!SetCommMask(handle, kEnabledEvents)) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    return Fail(error);
  }
  COMMTIMEOUTS timeouts{};
  GetCommTimeouts(handle, &timeouts);
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
  if (!SetCommTimeouts(handle, &timeouts)) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    return Fail(error);
  }
  // The port's default configuration; where there is none the port keeps
  // what it has.
  COMMCONFIG config{};
  DWORD size = sizeof config;
  config.dwSize = sizeof config;
  std::vector<wchar_t> name(port.begin(), port.end());
  name.push_back(L'\0');
  if (GetDefaultCommConfigW(name.data(), &config, &size)) SetCommConfig(handle, &config, size);

  m_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (m_stop == nullptr) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    return Fail(error);
  }
  m_port = handle;
  m_lParam = lParam;
  m_polling = false;
  try {
    m_worker = std::thread([this] { Worker(); });
  } catch (...) {
    CloseHandle(m_stop);
    m_stop = nullptr;
    CloseHandle(m_port);
    m_port = INVALID_HANDLE_VALUE;
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  return 0;
}

void Win32SerialChannel::Notify(DWORD events) {
  COMSTAT status{};
  DWORD errors = 0;
  // Clearing the line errors after every event keeps reception going.
  ClearCommError(m_port, &errors, &status);
  const DWORD wParam = (events & kEnabledEvents) | ((errors & 0xFFFF) << 16);
  m_sink.PostSerialNotify(wParam, m_lParam);
}

void Win32SerialChannel::Worker() {
  // On the heap: if a driver never completes a cancelled wait, the record is
  // left to it rather than freed under a pending operation.
  auto* overlapped = new OVERLAPPED{};
  overlapped->hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (overlapped->hEvent == nullptr) {
    delete overlapped;
    PollQueue();
    return;
  }
  for (;;) {
    DWORD events = 0;
    ResetEvent(overlapped->hEvent);
    bool waited = WaitCommEvent(m_port, &events, overlapped) != FALSE;
    if (!waited && GetLastError() == ERROR_IO_PENDING) {
      HANDLE handles[2] = {m_stop, overlapped->hEvent};
      const DWORD which = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
      if (which != WAIT_OBJECT_0 + 1) {
        // Stop: a new event mask ends a pending wait; cancelling is the
        // second way. Some drivers (Wine on a real tty) honour neither.
        SetCommMask(m_port, 0);
        CancelIoEx(m_port, overlapped);
        if (WaitForSingleObject(overlapped->hEvent, kCancelWaitMs) != WAIT_OBJECT_0) return;
        break;
      }
      DWORD ignored = 0;
      waited = GetOverlappedResult(m_port, overlapped, &ignored, FALSE) != FALSE;
    }
    if (WaitForSingleObject(m_stop, 0) == WAIT_OBJECT_0) break;
    if (!waited) {
      // The wait cannot be made on this port: watch the input queue instead.
      CloseHandle(overlapped->hEvent);
      delete overlapped;
      PollQueue();
      return;
    }
    if (events & kEnabledEvents) Notify(events);
  }
  CloseHandle(overlapped->hEvent);
  delete overlapped;
}

void Win32SerialChannel::PollQueue() {
  m_polling = true;
  DWORD lastQueued = 0;
  ULONGLONG lastPost = 0;
  while (WaitForSingleObject(m_stop, kPollMs) == WAIT_TIMEOUT) {
    COMSTAT status{};
    DWORD errors = 0;
    if (!ClearCommError(m_port, &errors, &status)) continue;
    DWORD events = EventsFromErrors(errors);
    const ULONGLONG now = GetTickCount64();
    if (status.cbInQue > 0 && (status.cbInQue != lastQueued || now - lastPost >= kRepeatMs)) {
      events |= EV_RXCHAR;
    }
    lastQueued = status.cbInQue;
    if (events == 0) continue;
    lastPost = now;
    // The errors were fetched and cleared by the call above.
    m_sink.PostSerialNotify((events & kEnabledEvents) | ((errors & 0xFFFF) << 16), m_lParam);
  }
}

void ApplyLineFormat(DCB& dcb, std::uint32_t baud, std::uint8_t dataBits, std::uint8_t parity,
                     std::uint8_t stopBits) {
  dcb.BaudRate = baud;
  dcb.ByteSize = dataBits;
  dcb.Parity = parity;
  dcb.StopBits = stopBits;
  dcb.fParity = parity != NOPARITY;
}

void ApplyFlowControlOff(DCB& dcb) {
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
}

ErrorCode Win32SerialChannel::SetLineFormat(std::uint32_t baud, std::uint8_t dataBits,
                                            std::uint8_t parity, std::uint8_t stopBits) {
  m_lastError = 0;
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(m_port, &dcb)) return Fail(GetLastError());
  ApplyLineFormat(dcb, baud, dataBits, parity, stopBits);
  if (!SetCommState(m_port, &dcb)) return Fail(GetLastError());
  return 0;
}

ErrorCode Win32SerialChannel::SetFlowControl(std::uint32_t handshake) {
  m_lastError = 0;
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  // Only "off" is ever asked for.
  if (handshake != kHandshakeOff) return Fail(ERROR_INVALID_PARAMETER);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(m_port, &dcb)) return Fail(GetLastError());
  ApplyFlowControlOff(dcb);
  if (!SetCommState(m_port, &dcb)) return Fail(GetLastError());
  return 0;
}

ErrorCode Win32SerialChannel::Read(std::uint8_t* buffer, std::uint32_t len, std::uint32_t& read,
                                   std::uint32_t /*timeoutMs*/) {
  m_lastError = 0;
  read = 0;
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  // Only what is queued is read. Asking the queue first keeps the read from
  // waiting where a driver does not honour the "return at once" time-outs
  // for an empty queue (Wine on a pseudo-terminal).
  COMSTAT status{};
  DWORD errors = 0;
  if (ClearCommError(m_port, &errors, &status) && status.cbInQue == 0) return 0;
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (overlapped.hEvent == nullptr) return Fail(GetLastError());
  DWORD count = 0;
  ErrorCode result = 0;
  if (!ReadFile(m_port, buffer, len, &count, &overlapped)) {
    DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
      // The read time-outs complete it at once; never wait longer than a moment.
      if (WaitForSingleObject(overlapped.hEvent, kPendingReadMs) != WAIT_OBJECT_0) CancelIo(m_port);
      error = GetOverlappedResult(m_port, &overlapped, &count, TRUE) ? ERROR_SUCCESS : GetLastError();
    }
    if (error != ERROR_SUCCESS) {
      result = Fail(error == ERROR_OPERATION_ABORTED ? ERROR_SUCCESS : error);
      count = 0;
    }
  }
  CloseHandle(overlapped.hEvent);
  read = count;
  return result;
}

ErrorCode Win32SerialChannel::Purge() {
  m_lastError = 0;
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  if (!PurgeComm(m_port, PURGE_RXCLEAR | PURGE_TXCLEAR)) return Fail(GetLastError());
  return 0;
}

ErrorCode Win32SerialChannel::Close() {
  m_lastError = 0;
  if (m_worker.joinable()) {
    SetEvent(m_stop);
    m_worker.join();
  }
  if (m_stop != nullptr) {
    CloseHandle(m_stop);
    m_stop = nullptr;
  }
  if (IsOpen()) {
    CloseHandle(m_port);
    m_port = INVALID_HANDLE_VALUE;
  }
  m_lParam = 0;
  m_polling = false;
  return 0;
}

}  // namespace veltora::win32
