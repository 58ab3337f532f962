// A failure that comes back with every telegram (logind unreachable, a
// request refused) must not fill the log with one line a second: its first
// occurrence is logged in full, repeats at most once a minute with a count,
// and the recovery once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace veltora {

// Milliseconds on a clock that never jumps (not the wall clock).
class IMonotonicClock {
 public:
  virtual ~IMonotonicClock() = default;
  virtual std::uint64_t NowMs() = 0;
};

// One kind of failure, e.g. "the shutdown request". Not thread-safe; used on
// the thread that makes the request.
class RepeatedFailureLog {
 public:
  using Sink = std::function<void(const std::string& line)>;
  static constexpr std::uint64_t kRepeatIntervalMs = 60000;

  // recoveryLine: logged once when a success follows failures, e.g.
  // "veltora: shutdown request accepted again"; to recoverySink when given
  // (good news, which a log with priorities keeps apart from the failures).
  RepeatedFailureLog(IMonotonicClock& clock, Sink sink, std::string recoveryLine,
                     Sink recoverySink = {});

  // A failed attempt. A line that differs from the failure in progress is a
  // new failure and logged at once; the same line again only counts, and is
  // logged with the count once a minute has passed since it was last logged.
  void Failed(const std::string& line);
  // A successful attempt: ends a failure in progress with the recovery line
  // (which tells how many failures went unlogged); otherwise does nothing.
  void Succeeded();

  bool Failing() const { return m_failing; }

 private:
  IMonotonicClock& m_clock;
  Sink m_sink;
  std::string m_recoveryLine;
  Sink m_recoverySink;
  bool m_failing = false;
  std::string m_line;
  std::uint64_t m_lastLoggedMs = 0;
  std::uint64_t m_unlogged = 0;  // repeats since the line was last logged
  std::uint64_t m_total = 0;     // attempts that failed since the first
};

}  // namespace veltora
