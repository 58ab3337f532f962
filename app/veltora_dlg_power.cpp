#include "app/veltora_dlg.h"

namespace veltora {

std::intptr_t CVeltoraDlg::OnSerialNotify(std::uintptr_t wParam, std::intptr_t /*lParam*/) {
  // Only the pure receive event drains the port. Bytes that came with a line
  // error or a break stay queued until the next clean receive event.
  if ((wParam & 0xFFFFu) == kEvRxChar) ReadTelegrams();
  if ((wParam & 0xFFFFu) == kEvPowerAlarm) EvaluatePowerAlarm();
  return 0;
}

namespace {

// Why the power-off cannot wait, after the shutdown message.
Text AlarmReason(PowerAlarm alarm, std::int32_t language) {
  const bool english = language == LANG_ENGLISH;
  switch (alarm) {
    case PowerAlarm::kLowBattery:
      return english ? u"battery low" : u"Akku fast leer";
    case PowerAlarm::kForcedShutdown:
      return english ? u"the UPS's primary forces the shutdown"
                     : u"der USV-Server erzwingt das Herunterfahren";
    case PowerAlarm::kLostOnBattery:
      return english ? u"UPS server lost while on battery"
                     : u"USV-Server im Akku-Betrieb nicht mehr erreichbar";
    case PowerAlarm::kNone:
      break;
  }
  return {};
}

}  // namespace

void CVeltoraDlg::EvaluatePowerAlarm() {
  // The one place that says what a critical UPS state means: power off now,
  // whatever the configured delay, and say why.
  const PowerAlarm alarm = m_serial.Alarm();
  if (alarm == PowerAlarm::kNone || m_bPowerOffNow != 0) return;
  Luid luid;
  if (m_shutdown.LookupShutdownPrivilege(luid)) EnableShutdownPrivilege(luid);
  const Text message =
      m_texts.GetText(TXT_SHUTDOWN_MESSAGE) + u": " + AlarmReason(alarm, m_texts.m_nLanguage);
  bool taken = m_shutdown.InitiateSystemShutdown(message, 0, true, false);
  if (!taken && m_bShutdownInitiated != 0) {
    // A system that keeps the countdown already running refuses a second
    // one: this program's own gives way to the immediate one.
    m_shutdown.AbortSystemShutdown();
    m_bShutdownInitiated = 0;
    taken = m_shutdown.InitiateSystemShutdown(message, 0, true, false);
  }
  if (taken) {
    m_bShutdownInitiated = 1;
    m_bPowerOffNow = 1;
  }
}

void CVeltoraDlg::ReadTelegrams() {
  std::uint8_t byte = 0;
  std::uint32_t count = 0;
  // The channel's time-outs make every read return at once; the loop ends at
  // the first read that brings no byte (queue empty, port closed or failed).
  m_serial.Read(&byte, 1, count, kInfinite);
  while (count != 0) {
    if (TelegramDecoder::Feed(byte, m_abTelegram)) {
      // Whatever queued up behind a complete frame is stale by now.
      m_serial.Purge();
      EvaluateTelegram();
      TelegramDecoder::FrameHandled();
    }
    count = 0;
    m_serial.Read(&byte, 1, count, kInfinite);
  }
}

void CVeltoraDlg::EvaluateTelegram() {
  // A telegram inside a running pulse leaves its timer alone. Restarted by
  // every telegram, the pulse would never end on a line faster than the
  // pulse, and the watchdog, which only the pulse's end restarts, would show
  // a lost link while data flows.
  if (m_nLinkState != LINK_PULSE) m_timers.SetTimer(TIMER_PULSE, kPulseMs);
  m_nLinkState = LINK_PULSE;
  // The pulse icon shows the shutdown state as it was before this telegram.
  UpdateStatusDisplay();

  if ((m_abTelegram[0] & BATTERY_FLAG) != 0) {
    if (m_bShutdownInitiated == 0) {
      Luid luid;
      if (m_shutdown.LookupShutdownPrivilege(luid)) EnableShutdownPrivilege(luid);
      const Text message = m_texts.GetText(TXT_SHUTDOWN_MESSAGE);
      // Only a request the system took counts as pending. A refused one is
      // asked again with the next battery telegram; marking it pending would
      // leave the machine running on battery until the UPS gives out.
      if (m_shutdown.InitiateSystemShutdown(message, m_nShutdownTime, true, false)) {
        m_bShutdownInitiated = 1;
      }
    }
    return;
  }

  if (m_bShutdownInitiated != 0 && m_bShutdownStop != 0) {
    // Whatever the abort reports, this program no longer holds a countdown:
    // the next battery telegram asks for a fresh one.
    m_shutdown.AbortSystemShutdown();
    m_bShutdownInitiated = 0;
    m_bPowerOffNow = 0;
  }
}

bool CVeltoraDlg::EnableShutdownPrivilege(const Luid& luid) {
  return m_shutdown.EnableShutdownPrivilege(luid);
}

void CVeltoraDlg::AdoptShutdown() { m_bShutdownInitiated = 1; }

}  // namespace veltora
