// The tray program's power-off events: accepted (on battery, with the time
// and delay), refused, accepted again, cancelled on mains, an abort that
// failed; a refused or failed power-off also shows a balloon from the icon,
// so it is never silent.
#pragma once

#include "tray/eventlog/event_log.h"
#include "tray/win32/win32_tray_shell.h"
#include "ups/win32/reporting_shutdown.h"

namespace veltora::win32 {

ShutdownEvents TrayPowerEvents(EventLog& log, Win32TrayShell& tray);

}  // namespace veltora::win32
