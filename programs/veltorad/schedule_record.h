// What must survive a restart of the service: the wall-clock time of the
// power-off it scheduled, kept in $RUNTIME_DIRECTORY (which the unit
// preserves across restarts), so that a restarted service adopts its own
// pending power-off and never one that someone else scheduled.
#pragma once

#include <cstdint>
#include <string>

namespace veltora {

class ScheduleRecord {
 public:
  // folder: $RUNTIME_DIRECTORY (its first entry); empty: nothing is kept.
  explicit ScheduleRecord(std::string folder);
  static std::string FolderFromEnvironment();

  // 0 when none is recorded or the record is unreadable. dryRun (when
  // given) tells whether it was a rehearsal: logind's ScheduledShutdown
  // does not say so.
  std::uint64_t Read(bool* dryRun = nullptr) const;
  // Written atomically; false with the reason in error.
  bool Write(std::uint64_t usec, bool dryRun, std::string& error) const;
  void Remove() const;
  bool Enabled() const { return !m_path.empty(); }

 private:
  std::string m_path;
};

}  // namespace veltora
