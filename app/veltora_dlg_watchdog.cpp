#include "app/veltora_dlg.h"
#include "res/resource_ids.h"

namespace veltora {

void CVeltoraDlg::OnTimer(std::uintptr_t id) {
  if (id == TIMER_PULSE) {
    // The pulse fires once; its expiry starts the watchdog's 5 s afresh.
    m_timers.KillTimer(TIMER_PULSE);
    m_timers.SetTimer(TIMER_WATCHDOG, kWatchdogMs);
    m_nLinkState = LINK_RECEIVING;
  } else if (id == TIMER_WATCHDOG) {
    // The watchdog keeps running and shows the lost link again every 5 s.
    m_nLinkState = LINK_LOST;
  }
  UpdateStatusDisplay();
}

void CVeltoraDlg::UpdateStatusDisplay() {
  const bool pending = m_bShutdownInitiated != 0;
  switch (m_nLinkState) {
    case LINK_PULSE:
      // A pulse changes only the icon; the tooltip keeps the last steady text.
      m_trayIcon.ChangeIcon(pending ? IDI_STATE_BATTERY_PULSE : IDI_STATE_OK_PULSE);
      break;
    case LINK_RECEIVING:
      m_trayIcon.ChangeTip(m_texts.GetText(pending ? TXT_BUFFER_MODE : TXT_RECEIVING));
      m_trayIcon.ChangeIcon(pending ? IDI_STATE_BATTERY : IDI_STATE_OK);
      break;
    case LINK_LOST:
      m_trayIcon.ChangeIcon(IDI_STATE_NO_LINK);
      m_trayIcon.ChangeTip(m_texts.GetText(TXT_NO_CONNECTION));
      break;
    default:
      break;
  }
}

}  // namespace veltora
