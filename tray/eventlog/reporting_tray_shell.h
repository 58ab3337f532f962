// The tray program's icon with a record: every call goes on to the real
// tray shell, and each change of the link's state also becomes one event
// (as the service's Event Log tray reports it).
#pragma once

#include "tray/eventlog/event_log.h"
#include "tray/tray_shell.h"

namespace veltora::win32 {

class ReportingTrayShell : public ITrayShell {
 public:
  ReportingTrayShell(ITrayShell& inner, EventLog& log) : m_inner(inner), m_log(log) {}

  bool Add(std::uint32_t iconResource, const Text& tip) override;
  bool ModifyIcon(std::uint32_t iconResource) override { return m_inner.ModifyIcon(iconResource); }
  bool ModifyTip(const Text& tip) override;
  void Delete() override { m_inner.Delete(); }
  std::unique_ptr<IPopupMenu> LoadPopupMenu(std::uint32_t menuId) override {
    return m_inner.LoadPopupMenu(menuId);
  }
  Point GetCursorPos() override { return m_inner.GetCursorPos(); }
  void SetForegroundWindow() override { m_inner.SetForegroundWindow(); }
  void TrackPopupMenu(IPopupMenu& menu, Point at) override { m_inner.TrackPopupMenu(menu, at); }
  void PostNullMessage() override { m_inner.PostNullMessage(); }
  void PostCommand(std::uint32_t commandId) override { m_inner.PostCommand(commandId); }
  void HideToTray() override { m_inner.HideToTray(); }
  void ShowFromTray() override { m_inner.ShowFromTray(); }

 private:
  ITrayShell& m_inner;
  EventLog& m_log;
  Text m_tip;
};

}  // namespace veltora::win32
