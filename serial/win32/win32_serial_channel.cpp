#include "serial/win32/win32_serial_channel.h"

#include <string>
#include <utility>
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

std::string SystemErrorText(DWORD error) {
  char* buffer = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = length > 0 && buffer != nullptr ? std::string(buffer, length) : "";
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                           text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) text = "error";
  return text + " (" + std::to_string(error) + ")";
}

Win32SerialChannel::Win32SerialChannel(ISerialNotifySink& sink, Log log)
    : m_sink(sink), m_log(std::move(log)) {}

void Win32SerialChannel::Say(const std::string& line) const {
  if (m_log) {
    m_log(line);
  } else {
    // A program without a console: its few lines go to the debugger.
    OutputDebugStringA(("Veltora: " + line + "\n").c_str());
  }
}

HANDLE Win32SerialChannel::OpenDevice(DWORD& error) const {
  HANDLE handle = CreateFileW(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return handle;
  }
  COMMTIMEOUTS timeouts{};
  GetCommTimeouts(handle, &timeouts);
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
  if (!SetCommMask(handle, kEnabledEvents) || !SetCommTimeouts(handle, &timeouts)) {
    error = GetLastError();
    CloseHandle(handle);
    return INVALID_HANDLE_VALUE;
  }
  // The port's default configuration; where there is none the port keeps
  // what it has.
  COMMCONFIG config{};
  DWORD size = sizeof config;
  config.dwSize = sizeof config;
  std::vector<wchar_t> name(m_name.begin(), m_name.end());
  name.push_back(L'\0');
  if (GetDefaultCommConfigW(name.data(), &config, &size)) SetCommConfig(handle, &config, size);
  return handle;
}

void Win32SerialChannel::OpenFailed(DWORD error) {
  // Logged once: a program trying the port again says nothing while it
  // fails alike.
  std::string line = "cannot open serial port ";
  line.append(m_name.begin(), m_name.end());
  line += ": " + SystemErrorText(error);
  if (line != m_openFailure) Say(line);
  m_openFailure = line;
}

ErrorCode Win32SerialChannel::Open(const Text& port, std::uint32_t /*messageId*/,
                                   std::intptr_t lParam, std::uint32_t inQueue,
                                   std::uint32_t outQueue) {
  m_lastError = 0;
  if (IsOpen()) return Fail(ERROR_ALREADY_INITIALIZED);
  if (!IsComPortName(port)) return Fail(ERROR_FILE_NOT_FOUND);

  m_name = port;
  m_path = DevicePath(port);
  DWORD error = 0;
  HANDLE handle = OpenDevice(error);
  if (handle != INVALID_HANDLE_VALUE && (inQueue || outQueue) &&
      !SetupComm(handle, inQueue, outQueue)) {
    error = GetLastError();
    CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }
  if (handle == INVALID_HANDLE_VALUE) {
    OpenFailed(error);
    return Fail(error);
  }

  m_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (m_stop == nullptr) {
    error = GetLastError();
    CloseHandle(handle);
    return Fail(error);
  }
  m_port = handle;
  m_lParam = lParam;
  m_haveDcb = false;
  m_polling = false;
  m_lineUp = true;
  try {
    m_worker = std::thread([this] { Worker(); });
  } catch (...) {
    CloseHandle(m_stop);
    m_stop = nullptr;
    CloseHandle(m_port);
    m_port = INVALID_HANDLE_VALUE;
    m_lineUp = false;
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  m_open = true;
  if (!m_openFailure.empty()) {
    std::string line = "serial port ";
    line.append(port.begin(), port.end());
    Say(line + " opened");
    m_openFailure.clear();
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
  // The worker alone replaces m_port while it runs, so it uses it unlocked.
  while (WatchLine()) {
    DropLine(GetLastError());
    if (!AwaitLine()) return;
  }
}

bool Win32SerialChannel::LineGone() const {
  COMSTAT status{};
  DWORD errors = 0;
  return !ClearCommError(m_port, &errors, &status);
}

bool Win32SerialChannel::WatchLine() {
  // On the heap: if a driver never completes a cancelled wait, the record is
  // left to it rather than freed under a pending operation.
  auto* overlapped = new OVERLAPPED{};
  overlapped->hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (overlapped->hEvent == nullptr) {
    delete overlapped;
    return PollQueue();
  }
  bool gone = false;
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
        if (WaitForSingleObject(overlapped->hEvent, kCancelWaitMs) != WAIT_OBJECT_0) return false;
        break;
      }
      DWORD ignored = 0;
      waited = GetOverlappedResult(m_port, overlapped, &ignored, FALSE) != FALSE;
    }
    if (WaitForSingleObject(m_stop, 0) == WAIT_OBJECT_0) break;
    if (!waited) {
      // An unplugged adapter fails every call; a port whose emulation
      // cannot wait for events still answers: its input queue is watched.
      gone = LineGone();
      if (!gone) {
        CloseHandle(overlapped->hEvent);
        delete overlapped;
        return PollQueue();
      }
      break;
    }
    if (events & kEnabledEvents) Notify(events);
  }
  CloseHandle(overlapped->hEvent);
  delete overlapped;
  return gone;
}

bool Win32SerialChannel::PollQueue() {
  m_polling = true;
  DWORD lastQueued = 0;
  ULONGLONG lastPost = 0;
  while (WaitForSingleObject(m_stop, kPollMs) == WAIT_TIMEOUT) {
    COMSTAT status{};
    DWORD errors = 0;
    if (!ClearCommError(m_port, &errors, &status)) return true;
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
  return false;
}

void Win32SerialChannel::DropLine(DWORD error) {
  {
    std::lock_guard lock(m_portMutex);
    CloseHandle(m_port);
    m_port = INVALID_HANDLE_VALUE;
  }
  m_lineUp = false;
  m_polling = false;
  std::string line = "serial port ";
  line.append(m_name.begin(), m_name.end());
  Say(line + " went away: " + SystemErrorText(error) + "; trying it again every " +
      std::to_string(kReopenIntervalMs / 1000) + " s");
}

bool Win32SerialChannel::AwaitLine() {
  while (WaitForSingleObject(m_stop, kReopenIntervalMs) == WAIT_TIMEOUT) {
    DWORD error = 0;
    HANDLE handle = OpenDevice(error);
    if (handle == INVALID_HANDLE_VALUE) continue;
    {
      std::lock_guard lock(m_portMutex);
      // The line settings the program made, again on the port opened anew.
      if (m_haveDcb) {
        DCB dcb = m_dcb;
        SetCommState(handle, &dcb);
      }
      m_port = handle;
    }
    m_lineUp = true;
    std::string line = "serial port ";
    line.append(m_name.begin(), m_name.end());
    Say(line + " is back");
    // Bytes that came with the port: the handler reads them.
    COMSTAT status{};
    DWORD errors = 0;
    if (ClearCommError(m_port, &errors, &status) && status.cbInQue > 0) Notify(EV_RXCHAR);
    return true;
  }
  return false;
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

ErrorCode Win32SerialChannel::ApplyState(DCB& dcb) {
  // While the port is away the change is kept for the reopen.
  if (m_port != INVALID_HANDLE_VALUE && !SetCommState(m_port, &dcb)) return Fail(GetLastError());
  m_dcb = dcb;
  m_haveDcb = true;
  return 0;
}

ErrorCode Win32SerialChannel::SetLineFormat(std::uint32_t baud, std::uint8_t dataBits,
                                            std::uint8_t parity, std::uint8_t stopBits) {
  m_lastError = 0;
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  std::lock_guard lock(m_portMutex);
  DCB dcb = m_dcb;
  dcb.DCBlength = sizeof dcb;
  if (m_port != INVALID_HANDLE_VALUE && !GetCommState(m_port, &dcb)) return Fail(GetLastError());
  ApplyLineFormat(dcb, baud, dataBits, parity, stopBits);
  return ApplyState(dcb);
}

ErrorCode Win32SerialChannel::SetFlowControl(std::uint32_t handshake) {
  m_lastError = 0;
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  // Only "off" is ever asked for.
  if (handshake != kHandshakeOff) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(m_portMutex);
  DCB dcb = m_dcb;
  dcb.DCBlength = sizeof dcb;
  if (m_port != INVALID_HANDLE_VALUE && !GetCommState(m_port, &dcb)) return Fail(GetLastError());
  ApplyFlowControlOff(dcb);
  return ApplyState(dcb);
}

ErrorCode Win32SerialChannel::Read(std::uint8_t* buffer, std::uint32_t len, std::uint32_t& read,
                                   std::uint32_t /*timeoutMs*/) {
  m_lastError = 0;
  read = 0;
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  std::lock_guard lock(m_portMutex);
  // Away: the worker is trying to get the port back.
  if (m_port == INVALID_HANDLE_VALUE) return Fail(ERROR_DEVICE_NOT_CONNECTED);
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
  std::lock_guard lock(m_portMutex);
  if (m_port == INVALID_HANDLE_VALUE) return Fail(ERROR_DEVICE_NOT_CONNECTED);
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
  if (m_port != INVALID_HANDLE_VALUE) {
    CloseHandle(m_port);
    m_port = INVALID_HANDLE_VALUE;
  }
  m_open = false;
  m_lineUp = false;
  m_haveDcb = false;
  m_lParam = 0;
  m_polling = false;
  return 0;
}

}  // namespace veltora::win32
