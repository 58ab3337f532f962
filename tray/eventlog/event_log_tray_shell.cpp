#include "tray/eventlog/event_log_tray_shell.h"

#include "res/resource_ids.h"
#include "tray/tip_change.h"
#include "veltora_events.h"

namespace veltora::win32 {

void ReportTipChange(EventLog& log, const Text& before, const Text& after) {
  switch (ClassifyTipChange(before, after)) {
    case TipChange::kLinkEstablished:
      log.Report(MSG_LINK_ESTABLISHED);
      break;
    case TipChange::kLinkBack:
    case TipChange::kLinkBackBufferMode:
      log.Report(MSG_LINK_BACK);
      break;
    case TipChange::kLinkLost:
      log.Report(MSG_LINK_LOST);
      break;
    case TipChange::kNoTelegram:
      log.Report(MSG_NO_TELEGRAM);
      break;
    // Battery and mains are reported with the power-off's time by whoever
    // asked for it; a port that failed, with its reason, by whoever opened it.
    default:
      break;
  }
}

bool EventLogTrayShell::Add(std::uint32_t, const Text& tip) {
  m_tip = tip;
  return true;
}

bool EventLogTrayShell::ModifyIcon(std::uint32_t iconResource) {
  if (iconResource == IDI_STATE_OK_PULSE || iconResource == IDI_STATE_BATTERY_PULSE) ++m_telegrams;
  return true;
}

bool EventLogTrayShell::ModifyTip(const Text& tip) {
  // The watchdog shows a lost link again every 5 s: only a change is news.
  if (tip != m_tip) ReportTipChange(m_log, m_tip, tip);
  m_tip = tip;
  return true;
}

}  // namespace veltora::win32
