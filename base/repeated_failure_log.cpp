/*
 * Throttles a failure that keeps recurring. Failed logs a new or changed line at once and only
 * counts identical repeats, reporting them with their counts once kRepeatIntervalMs has passed
 * since the last report. Succeeded closes the run with a single recovery line giving the total.
 */
#include "base/repeated_failure_log.h"

#include <utility>

namespace veltora {

namespace {

// Example: 1 gives "1 time" and 3 gives "3 times".
std::string Times(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " time" : " times"); }

}  // namespace

RepeatedFailureLog::RepeatedFailureLog(IMonotonicClock& clock, Sink sink,
                                       std::string recoveryLine, Sink recoverySink)
    : m_clock(clock),
      m_sink(std::move(sink)),
      m_recoveryLine(std::move(recoveryLine)),
      m_recoverySink(std::move(recoverySink)) {}

void RepeatedFailureLog::Failed(const std::string& line) {
  const std::uint64_t now = m_clock.NowMs();
  // A different line restarts the counts, so two failures that alternate are each logged in full
  // every time.
  if (!m_failing || line != m_line) {
    m_failing = true;
    m_line = line;
    m_lastLoggedMs = now;
    m_unlogged = 0;
    m_total = 1;
    m_sink(line);
    return;
  }
  ++m_total;
  ++m_unlogged;
  // Example: after a report at 1000 ms, a repeat at 60999 ms only counts, while one at 61000 ms is
  // logged with its counts.
  if (now - m_lastLoggedMs < kRepeatIntervalMs) return;
  m_sink(line + " (repeated " + Times(m_unlogged) + " since the last report, " +
         std::to_string(m_total) + " failures in all)");
  m_lastLoggedMs = now;
  m_unlogged = 0;
}

void RepeatedFailureLog::Succeeded() {
  if (!m_failing) return;
  std::string line = m_recoveryLine + " after " + std::to_string(m_total) +
                     (m_total == 1 ? " failed attempt" : " failed attempts");
  // State is reset before the sink runs, so the next failure is logged as a new one.
  m_failing = false;
  m_line.clear();
  m_unlogged = 0;
  m_total = 0;
  (m_recoverySink ? m_recoverySink : m_sink)(line);
}

}  // namespace veltora
