/*
 * Wraps another IShutdownPlatform. Privilege calls pass straight through, and the outcome of each
 * shutdown request and abort becomes a ShutdownEvents callback. m_refusing remembers whether the
 * last request failed.
 */
#include "ups/win32/reporting_shutdown.h"

#include "ups/win32/power_off_record.h"

namespace veltora::win32 {

bool ReportingShutdown::InitiateSystemShutdown(const Text& message, std::uint32_t timeoutSeconds,
                                               bool forceAppsClosed, bool rebootAfterShutdown) {
  // Read before the request, so the reported deadline counts from when the power-off was asked
  // for.
  const std::uint64_t now = WallClockNow();
  if (!m_inner.InitiateSystemShutdown(message, timeoutSeconds, forceAppsClosed,
                                      rebootAfterShutdown)) {
    // Read at once, before any callback can change the thread's last error.
    const DWORD error = GetLastError();
    // The core asks again with every battery telegram: one event a series.
    if (!m_refusing && m_events.refused) m_events.refused(error);
    m_refusing = true;
    return false;
  }
  if (m_refusing && m_events.acceptedAgain) m_events.acceptedAgain();
  m_refusing = false;
  if (m_events.scheduled)
    m_events.scheduled(now + static_cast<std::uint64_t>(timeoutSeconds) * 10000000u, timeoutSeconds);
  return true;
}

bool ReportingShutdown::AbortSystemShutdown() {
  const bool ok = m_inner.AbortSystemShutdown();
  const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  if (m_events.aborted) m_events.aborted(ok, error);
  return ok;
}

}  // namespace veltora::win32
