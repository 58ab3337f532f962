// Log lines with syslog priorities for a program under systemd: on stderr,
// prefixed "<N>" when stderr is the journal, so journald files each line at
// its priority; plain lines on a terminal.
#pragma once

#include <string>

namespace veltora {

enum class LogPriority : int {
  kEmergency = 0,
  kAlert = 1,
  kCritical = 2,
  kError = 3,
  kWarning = 4,
  kNotice = 5,
  kInfo = 6,
  kDebug = 7,
};

class JournalLog {
 public:
  // Writes one line (a newline inside it is replaced by a blank, so one
  // call stays one journal entry). Thread-safe.
  static void Write(LogPriority priority, const std::string& line);
  // True when stderr is the journal's stream (JOURNAL_STREAM names it).
  static bool StderrIsJournal();
  // Forces the prefixes on (tests that read stderr through a pipe) or off.
  static void UsePrefixes(bool on);
};

}  // namespace veltora
