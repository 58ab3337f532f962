// A "tray" that writes events instead of showing an icon: each change of the
// link's state (established, lost, back) becomes one event; the pulse of
// every telegram is only counted. The power events (battery, mains, a
// refused power-off) come from the program that sees the power-off itself.
#pragma once

#include <cstdint>
#include <memory>

#include "tray/eventlog/event_log.h"
#include "tray/tray_shell.h"

namespace veltora::win32 {

// Reports a tooltip change as an event, or nothing when it is no link event.
void ReportTipChange(EventLog& log, const Text& before, const Text& after);

class EventLogTrayShell : public ITrayShell {
 public:
  explicit EventLogTrayShell(EventLog& log) : m_log(log) {}

  bool Add(std::uint32_t iconResource, const Text& tip) override;
  bool ModifyIcon(std::uint32_t iconResource) override;
  bool ModifyTip(const Text& tip) override;
  void Delete() override {}

  std::unique_ptr<IPopupMenu> LoadPopupMenu(std::uint32_t) override { return nullptr; }
  Point GetCursorPos() override { return {}; }
  void SetForegroundWindow() override {}
  void TrackPopupMenu(IPopupMenu&, Point) override {}
  void PostNullMessage() override {}
  void PostCommand(std::uint32_t) override {}
  void HideToTray() override {}
  void ShowFromTray() override {}

  // Telegrams seen: pulse icons shown so far.
  std::uint64_t Telegrams() const { return m_telegrams; }

 private:
  EventLog& m_log;
  Text m_tip;
  std::uint64_t m_telegrams = 0;
};

}  // namespace veltora::win32
