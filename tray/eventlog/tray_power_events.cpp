/*
 * Builds the tray program's ShutdownEvents: each callback writes its event, and a refusal or a
 * failed abort also shows a balloon on the tray icon. The callbacks hold references, so the log
 * and tray must outlive whatever keeps these events.
 */
#include "tray/eventlog/tray_power_events.h"

#include "veltora_events.h"

namespace veltora::win32 {

namespace {

// Copies each wide character unchanged as one Text code unit.
Text ToText(const std::wstring& text) { return Text(text.begin(), text.end()); }

}  // namespace

ShutdownEvents TrayPowerEvents(EventLog& log, Win32TrayShell& tray) {
  return ShutdownEvents{
      [&log](std::uint64_t deadline, std::uint32_t delay) {
        // On battery: the deadline as local time and the delay in seconds become the event's
        // strings.
        log.Report(MSG_ON_BATTERY, {LocalTimeText(deadline), Number(delay)});
      },
      [&log, &tray](DWORD error) {
        // The refusal event carries the system's text and the bare code.
        log.Report(MSG_POWEROFF_REFUSED, {ErrorText(error), Number(error)});
        tray.ShowBalloon(u"Veltora",
                         ToText(L"Power-off refused: " + ErrorText(error) +
                                L". The computer is not protected."),
                         true);
      },
      [&log] { log.Report(MSG_POWEROFF_ACCEPTED_AGAIN); },
      [&log, &tray](bool ok, DWORD error) {
        if (ok) {
          // A successful abort is recorded as the power-off cancelled on mains, with no balloon.
          log.Report(MSG_MAINS_CANCELLED);
          return;
        }
        log.Report(MSG_ABORT_FAILED, {ErrorText(error), Number(error)});
        tray.ShowBalloon(u"Veltora",
                         ToText(L"Mains back, but the power-off could not be cancelled: " +
                                ErrorText(error) + L"."),
                         false);
      }};
}

}  // namespace veltora::win32
