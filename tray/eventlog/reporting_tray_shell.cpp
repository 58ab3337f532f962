#include "tray/eventlog/reporting_tray_shell.h"

#include "tray/eventlog/event_log_tray_shell.h"

namespace veltora::win32 {

bool ReportingTrayShell::Add(std::uint32_t iconResource, const Text& tip) {
  m_tip = tip;
  return m_inner.Add(iconResource, tip);
}

bool ReportingTrayShell::ModifyTip(const Text& tip) {
  // The watchdog shows a lost link again every 5 s: only a change is news.
  if (tip != m_tip) ReportTipChange(m_log, m_tip, tip);
  m_tip = tip;
  return m_inner.ModifyTip(tip);
}

}  // namespace veltora::win32
