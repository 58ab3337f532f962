// The serial channel on COM ports that the test host maps to pseudo-terminals
// (COM7, COM12 and COM14; COM15 only when asked). The host sends bytes into
// a port, takes it away and brings it back when asked on stdout.
#include "base/win32/win32_api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "serial/win32/win32_serial_channel.h"

namespace veltora::win32 {
namespace {

using namespace std::chrono_literals;

// Asks the host to write count bytes (0, 1, 2, ...) into the port.
void HostSends(const char* port, int count) {
  std::printf("@@send %s %d\n", port, count);
  std::fflush(stdout);
}

// Asks the host to take the port away (pty hung up, link gone) or to bring
// it on a new pty.
void HostPlugs(const char* port, bool present) {
  std::printf("@@%s %s\n", present ? "plug" : "unplug", port);
  std::fflush(stdout);
}

// Polls the condition every 50 ms until it holds or the time is up.
template <typename Condition>
bool Within(std::chrono::milliseconds timeout, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Sleep(50);
  }
  return true;
}

// The channel's log lines, written from either thread.
class LogLines {
 public:
  Win32SerialChannel::Log Sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(m_mutex);
      std::printf("log: %s\n", line.c_str());
      m_lines.push_back(line);
    };
  }
  int Count(const std::string& part) {
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const std::string& line : m_lines) n += line.find(part) != std::string::npos;
    return n;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

struct Notice {
  std::uint32_t wParam;
  std::intptr_t lParam;
};

// Records notifications from the worker thread.
class RecordingSink : public ISerialNotifySink {
 public:
  void PostSerialNotify(std::uint32_t wParam, std::intptr_t lParam) override {
    std::lock_guard lock(m_mutex);
    m_notices.push_back({wParam, lParam});
    m_changed.notify_all();
  }
  std::optional<Notice> Wait(std::chrono::milliseconds timeout = 20s) {
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, timeout, [this] { return !m_notices.empty(); })) return {};
    Notice n = m_notices.front();
    m_notices.pop_front();
    return n;
  }
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_notices.clear();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Notice> m_notices;
};

// Reads until count bytes have come or the time is up; each read returns at once.
std::vector<std::uint8_t> ReadBytes(Win32SerialChannel& channel, std::size_t count) {
  std::vector<std::uint8_t> bytes;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::uint8_t byte = 0;
    std::uint32_t read = 0;
    EXPECT_EQ(channel.Read(&byte, 1, read, kInfinite), 0u);
    if (read == 1) {
      bytes.push_back(byte);
    } else {
      Sleep(10);
    }
  }
  return bytes;
}

TEST(SerialChannel, OpensConfiguresNotifiesReadsAndPurges) {
  RecordingSink sink;
  Win32SerialChannel channel(sink);
  ASSERT_EQ(channel.Open(u"COM7", 0, 0x55, 0, 0), 0u);
  EXPECT_EQ(channel.SetLineFormat(kBaud9600, kDataBits8, kNoParity, kOneStopBit), 0u);
  EXPECT_EQ(channel.SetFlowControl(kHandshakeOff), 0u);

  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ASSERT_TRUE(GetCommState(channel.Handle(), &dcb));
  EXPECT_EQ(dcb.BaudRate, 9600u);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, NOPARITY);
  EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
  EXPECT_EQ(dcb.fOutX, 0u);
  EXPECT_EQ(dcb.fInX, 0u);
  // DTR and RTS: a pseudo-terminal has no modem lines, and Wine reports them
  // on; the DCB the channel writes is checked in LineSettingsChangeOnlyTheirFields.
  COMMTIMEOUTS timeouts{};
  ASSERT_TRUE(GetCommTimeouts(channel.Handle(), &timeouts));
  EXPECT_EQ(timeouts.ReadIntervalTimeout, MAXDWORD);
  EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 0u);
  DWORD mask = 0;
  ASSERT_TRUE(GetCommMask(channel.Handle(), &mask));
  EXPECT_EQ(mask, 0x00C1u);

  // Nothing queued: the read comes back at once with nothing.
  std::uint8_t byte = 0xAA;
  std::uint32_t read = 7;
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(channel.Read(&byte, 1, read, kInfinite), 0u);
  EXPECT_EQ(read, 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);

  HostSends("COM7", 24);
  auto notice = sink.Wait();
  ASSERT_TRUE(notice.has_value()) << "no notification for received bytes";
  EXPECT_EQ(notice->wParam & 0xFFFF, kEvRxChar);
  EXPECT_EQ(notice->wParam >> 16, 0u) << "no line errors on a clean line";
  EXPECT_EQ(notice->lParam, 0x55);
  const auto bytes = ReadBytes(channel, 24);
  ASSERT_EQ(bytes.size(), 24u);
  for (std::size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], i);

  // Bytes that arrive and are purged are gone.
  sink.Clear();
  HostSends("COM7", 10);
  ASSERT_TRUE(sink.Wait().has_value());
  Sleep(200);  // let the rest of the burst land before it is discarded
  EXPECT_EQ(channel.Purge(), 0u);
  EXPECT_EQ(channel.Read(&byte, 1, read, kInfinite), 0u);
  EXPECT_EQ(read, 0u);

  std::printf("worker watches the input queue: %s\n", channel.IsPolling() ? "yes" : "no");
  EXPECT_EQ(channel.Close(), 0u);
  EXPECT_FALSE(channel.IsOpen());
}

TEST(SerialChannel, ClosedChannelAndSecondOpenFollowTheirErrorRules) {
  RecordingSink sink;
  Win32SerialChannel channel(sink);
  EXPECT_EQ(channel.Close(), 0u);
  std::uint8_t byte = 0;
  std::uint32_t read = 5;
  EXPECT_EQ(channel.Read(&byte, 1, read, kInfinite), kErrorInvalidHandle);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(channel.Purge(), kErrorInvalidHandle);

  ASSERT_EQ(channel.Open(u"COM7", 0, 0, 0, 0), 0u);
  EXPECT_EQ(channel.Open(u"COM7", 0, 0, 0, 0), kErrorAlreadyInitialized);
  EXPECT_TRUE(channel.IsOpen());
  EXPECT_EQ(channel.Close(), 0u);
  // Released: it opens again, also by its lower-case name. (That a second
  // handle is refused while it is open is the driver's part; Wine does not
  // enforce the share mode on devices.)
  EXPECT_EQ(channel.Open(u"com7", 0, 0, 0, 0), 0u);
  EXPECT_EQ(channel.Close(), 0u);
}

TEST(SerialChannel, LineSettingsChangeOnlyTheirFields) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = 115200;
  dcb.ByteSize = 7;
  dcb.Parity = EVENPARITY;
  dcb.fParity = TRUE;
  dcb.StopBits = TWOSTOPBITS;
  dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = dcb.fOutX = dcb.fInX = TRUE;
  dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
  dcb.fRtsControl = RTS_CONTROL_TOGGLE;
  dcb.fDsrSensitivity = TRUE;
  dcb.XonLim = 77;
  ApplyLineFormat(dcb, 9600, 8, NOPARITY, ONESTOPBIT);
  ApplyFlowControlOff(dcb);
  EXPECT_EQ(dcb.BaudRate, 9600u);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, NOPARITY);
  EXPECT_EQ(dcb.fParity, 0u);
  EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
  EXPECT_EQ(dcb.fOutxCtsFlow + dcb.fOutxDsrFlow + dcb.fOutX + dcb.fInX, 0u);
  EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
  EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
  // Left as the port had them.
  EXPECT_EQ(dcb.fDsrSensitivity, 1u);
  EXPECT_EQ(dcb.XonLim, 77);
  // Parity checking follows the parity.
  ApplyLineFormat(dcb, 9600, 8, ODDPARITY, ONESTOPBIT);
  EXPECT_EQ(dcb.fParity, 1u);
}

TEST(SerialChannel, TwoDigitPortsOpenAndCloseEndsTheNotifications) {
  RecordingSink sink;
  Win32SerialChannel channel(sink);
  ASSERT_EQ(channel.Open(u"COM12", 0, 0, 0, 0), 0u);
  HostSends("COM12", 3);
  auto notice = sink.Wait();
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->wParam & 0xFFFF, kEvRxChar);
  EXPECT_EQ(ReadBytes(channel, 3).size(), 3u);
  EXPECT_EQ(channel.Close(), 0u);

  sink.Clear();
  HostSends("COM12", 3);
  EXPECT_FALSE(sink.Wait(1500ms).has_value()) << "a closed channel posted";
}

TEST(SerialChannel, NotificationsReachTheWindowAsTheRegisteredMessage) {
  HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  WindowContext context(GetModuleHandleW(nullptr));
  context.SetWindow(window);
  WindowSerialSink sink(context);
  Win32SerialChannel channel(sink);
  ASSERT_EQ(channel.Open(u"COM7", 0, 0, 0, 0), 0u);
  HostSends("COM7", 1);
  EXPECT_EQ(SerialNotifyMessage(), RegisterWindowMessageW(L"CSerialWnd_DefaultComMsg"));
  MSG msg{};
  bool seen = false;
  const ULONGLONG deadline = GetTickCount64() + 20000;
  while (!seen && GetTickCount64() < deadline) {
    if (PeekMessageW(&msg, window, SerialNotifyMessage(), SerialNotifyMessage(), PM_REMOVE)) {
      seen = true;
      EXPECT_EQ(LOWORD(msg.wParam), kEvRxChar);
      EXPECT_EQ(msg.lParam, 0);
    } else {
      Sleep(10);
    }
  }
  EXPECT_TRUE(seen);
  channel.Close();
  DestroyWindow(window);
}

TEST(SerialChannel, APortThatGoesAwayIsOpenedAgainWithItsLineSettings) {
  RecordingSink sink;
  LogLines log;
  Win32SerialChannel channel(sink, log.Sink());
  ASSERT_EQ(channel.Open(u"COM14", 0, 0, 0, 0), 0u);
  // Not the host's 9600: the reopened port must get it from the channel.
  EXPECT_EQ(channel.SetLineFormat(4800, kDataBits8, kNoParity, kOneStopBit), 0u);
  EXPECT_EQ(channel.SetFlowControl(kHandshakeOff), 0u);

  HostPlugs("COM14", false);
  ASSERT_TRUE(Within(10s, [&] { return !channel.IsLineUp(); })) << "the port's going went unnoticed";
  EXPECT_TRUE(channel.IsOpen()) << "the channel stays open for the program";
  std::uint8_t byte = 0;
  std::uint32_t read = 3;
  EXPECT_EQ(channel.Read(&byte, 1, read, kInfinite), static_cast<ErrorCode>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(read, 0u);
  // Kept for the port's return.
  EXPECT_EQ(channel.SetLineFormat(4800, kDataBits8, kNoParity, kOneStopBit), 0u);
  Sleep(2 * Win32SerialChannel::kReopenIntervalMs + 500);  // tries that fail, silently

  HostPlugs("COM14", true);
  ASSERT_TRUE(Within(10s, [&] { return channel.IsLineUp(); })) << "the port was not opened again";
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ASSERT_TRUE(GetCommState(channel.Handle(), &dcb));
  EXPECT_EQ(dcb.BaudRate, 4800u);
  COMMTIMEOUTS timeouts{};
  ASSERT_TRUE(GetCommTimeouts(channel.Handle(), &timeouts));
  EXPECT_EQ(timeouts.ReadIntervalTimeout, MAXDWORD);

  sink.Clear();
  HostSends("COM14", 5);
  ASSERT_TRUE(sink.Wait().has_value()) << "no notification from the port opened again";
  EXPECT_EQ(ReadBytes(channel, 5).size(), 5u);
  EXPECT_EQ(log.Count("serial port COM14 went away"), 1);
  EXPECT_EQ(log.Count("serial port COM14 is back"), 1);

  // Gone again and closed meanwhile: Close does not wait for the retries.
  HostPlugs("COM14", false);
  ASSERT_TRUE(Within(10s, [&] { return !channel.IsLineUp(); }));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(channel.Close(), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_FALSE(channel.IsOpen());
  HostPlugs("COM14", true);
}

TEST(SerialChannel, APortThatAppearsLateOpensAndItsFailureIsLoggedOnce) {
  RecordingSink sink;
  LogLines log;
  Win32SerialChannel channel(sink, log.Sink());
  // Not there yet (a link left behind by an earlier run goes first).
  HostPlugs("COM15", false);
  ASSERT_TRUE(Within(5s, [&] {
    if (channel.Open(u"COM15", 0, 0, 0, 0) != 0) return true;
    channel.Close();
    return false;
  })) << "COM15 exists before the host brings it";
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(channel.Open(u"COM15", 0, 0, 0, 0), 0u);
    EXPECT_FALSE(channel.IsOpen());
  }
  EXPECT_EQ(log.Count("cannot open serial port COM15: "), 1);

  HostPlugs("COM15", true);
  ASSERT_TRUE(Within(10s, [&] { return channel.Open(u"COM15", 0, 0, 0, 0) == 0; }));
  EXPECT_EQ(log.Count("cannot open serial port COM15: "), 1);
  EXPECT_EQ(log.Count("serial port COM15 opened"), 1);
  HostSends("COM15", 2);
  ASSERT_TRUE(sink.Wait().has_value());
  EXPECT_EQ(ReadBytes(channel, 2).size(), 2u);
  EXPECT_EQ(channel.Close(), 0u);
  HostPlugs("COM15", false);
}

TEST(SerialChannel, OnlyComPortNamesReachTheDevicePath) {
  struct Case {
    const char16_t* name;
    bool accepted;
  };
  const Case cases[] = {
      {u"COM1", true},  {u"com7", true},     {u"COM20", true}, {u"COM21", true},
      {u"COM", false},  {u"COM0", false},    {u"COM1x", false}, {u"LPT1", false},
      {u"", false},     {u"C:\\windows\\win.ini", false}, {u"COM1:", false},
      {u"\\\\.\\COM1", false},
  };
  for (const Case& c : cases) {
    const Text name(c.name);
    EXPECT_EQ(IsComPortName(name), c.accepted) << std::string(name.begin(), name.end());
  }
  EXPECT_EQ(DevicePath(u"COM12"), L"\\\\.\\COM12");
  RecordingSink sink;
  Win32SerialChannel channel(sink);
  EXPECT_EQ(channel.Open(u"C:\\windows\\win.ini", 0, 0, 0, 0), kErrorFileNotFound);
  EXPECT_FALSE(channel.IsOpen());
  EXPECT_EQ(channel.Open(u"COM19", 0, 0, 0, 0), kErrorFileNotFound) << "no such port";
}

}  // namespace
}  // namespace veltora::win32
