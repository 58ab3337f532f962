#include "app/veltora_dlg.h"

#include "res/resource_ids.h"

namespace veltora {

CVeltoraDlg::CVeltoraDlg(const DialogServices& services)
    : m_trayIcon(services.tray),
      m_serial(services.serial),
      m_regKey(services.registry),
      m_instanceChecker(services.namedObjects, INSTANCE_GUID),
      m_hAppIcon(IDI_MAIN),
      m_timers(services.timers),
      m_shutdown(services.shutdown),
      m_controls(services.controls),
      m_tipCtrl(services.tips) {
  // The picker carries only minutes and seconds; its date is today's UTC
  // date at midnight.
  m_stShutdownTime = services.clock.GetSystemTime();
  m_stShutdownTime.wHour = 0;
  m_stShutdownTime.wMinute = 0;
  m_stShutdownTime.wSecond = 0;
  m_stShutdownTime.wMilliseconds = 0;
}

// Members go in reverse declaration order: the key holder closes an open key,
// the channel stops its worker and releases the port, and the tray icon is
// removed last.
CVeltoraDlg::~CVeltoraDlg() = default;

}  // namespace veltora
