/*
 * Keeps one small text file, "<folder>/scheduled-poweroff", holding a power-off time in
 * microseconds, followed by " dry" for a rehearsal. An empty folder makes each method do nothing:
 * Read gives 0, Write reports success and Remove leaves everything alone. Write puts the line in a
 * ".tmp" sibling first and renames it over the record, so Read sees either the old line or the new
 * one.
 */
#include "programs/veltorad/schedule_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace veltora {

namespace {
constexpr char kFileName[] = "/scheduled-poweroff";
}

ScheduleRecord::ScheduleRecord(std::string folder)
    : m_path(folder.empty() ? std::string() : std::move(folder) + kFileName) {}

// Only an absolute path counts; of colon-separated entries the first is kept, e.g. "/run/a:/run/b"
// gives "/run/a".
std::string ScheduleRecord::FolderFromEnvironment() {
  const char* value = std::getenv("RUNTIME_DIRECTORY");
  if (value == nullptr || *value != '/') return "";
  std::string folder = value;
  return folder.substr(0, folder.find(':'));
}

std::uint64_t ScheduleRecord::Read(bool* dryRun) const {
  if (dryRun != nullptr) *dryRun = false;
  if (m_path.empty()) return 0;
  FILE* file = std::fopen(m_path.c_str(), "re");
  if (file == nullptr) return 0;
  unsigned long long usec = 0;
  char kind[8] = "";
  // "%7s" keeps the word within kind[8]. "12345 dry" gives 2 fields, a dry record and 12345;
  // "12345" alone gives 1 field and a real record; an unparsable file returns 0.
  const int fields = std::fscanf(file, "%llu %7s", &usec, kind);
  std::fclose(file);
  if (dryRun != nullptr) *dryRun = fields == 2 && std::strcmp(kind, "dry") == 0;
  return fields >= 1 ? usec : 0;
}

bool ScheduleRecord::Write(std::uint64_t usec, bool dryRun, std::string& error) const {
  if (m_path.empty()) return true;
  const std::string temporary = m_path + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = temporary + ": " + std::strerror(errno);
    return false;
  }
  const std::string text = std::to_string(usec) + (dryRun ? " dry" : "") + "\n";
  const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  // errno is saved before close, which could overwrite the write's error.
  const int err = errno;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), m_path.c_str()) != 0) {
    error = m_path + ": " + std::strerror(written ? errno : err);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

void ScheduleRecord::Remove() const {
  if (!m_path.empty()) ::unlink(m_path.c_str());
}

}  // namespace veltora
