/*
 * Sits between the program and the real serial channel: every call goes through to it unchanged,
 * and Open also writes an event for each outcome. Failures are deduplicated by the last failing
 * port and error code, so the same failure retried over and over yields one event until a success
 * or ForgetFailure clears the state.
 */
#include "tray/eventlog/reporting_channel.h"

#include "veltora_events.h"

namespace veltora::win32 {

namespace {

std::wstring Wide(const Text& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

ErrorCode ReportingChannel::Open(const Text& port, std::uint32_t messageId, std::intptr_t lParam,
                                 std::uint32_t inQueue, std::uint32_t outQueue) {
  m_port = port;
  // Remembers the port before opening, so Port() names it even when the open fails.
  const ErrorCode result = m_inner.Open(port, messageId, lParam, inQueue, outQueue);
  if (result == kErrorSuccess) {
    m_failing = false;
    const bool nut = Wide(port).rfind(L"nut://", 0) == 0;
    m_log.Report(MSG_PORT_OPENED, {Wide(port), nut ? L"UPS on a NUT server" : L"serial line, 9600 baud"});
  } else if (!m_failing || port != m_failedPort || result != m_failure) {
    m_failing = true;
    m_failedPort = port;
    m_failure = result;
    // An empty port name is shown as "(none)" so the event never has a blank insertion string.
    m_log.Report(MSG_PORT_NOT_OPENED, {port.empty() ? std::wstring(L"(none)") : Wide(port),
                                       ErrorText(static_cast<DWORD>(result))});
  }
  return result;
}

}  // namespace veltora::win32
