/*
 * Writes each log line to stderr as a single write. A priority prefix is added when stderr is
 * journald's stream; that check runs once, on the first write, unless UsePrefixes already decided
 * it.
 */
#include "base/linux/journal_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace veltora {

namespace {

// -1: not yet decided, 0: plain, 1: with prefixes.
std::atomic<int> g_prefixes{-1};

}  // namespace

bool JournalLog::StderrIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long dev = 0;
  unsigned long long ino = 0;
  // JOURNAL_STREAM holds "dev:ino". A stderr whose device or inode differs, such as one redirected
  // elsewhere, gets plain lines.
  if (std::sscanf(stream, "%llu:%llu", &dev, &ino) != 2) return false;
  struct stat st {};
  if (fstat(STDERR_FILENO, &st) != 0) return false;
  return st.st_dev == dev && st.st_ino == ino;
}

void JournalLog::UsePrefixes(bool on) { g_prefixes = on ? 1 : 0; }

void JournalLog::Write(LogPriority priority, const std::string& line) {
  int prefixes = g_prefixes.load();
  if (prefixes < 0) {
    prefixes = StderrIsJournal() ? 1 : 0;
    g_prefixes = prefixes;
  }
  std::string out;
  out.reserve(line.size() + 4);
  if (prefixes != 0) {
    out += '<';
    // Priorities 0 to 7 are one digit each, e.g. kWarning gives "<4>".
    out += static_cast<char>('0' + static_cast<int>(priority));
    out += '>';
  }
  // Example: "a\nb" is written as "a b".
  for (char c : line) out += (c == '\n' || c == '\r') ? ' ' : c;
  out += '\n';
  // One write per line: lines of several threads never interleave.
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

}  // namespace veltora
