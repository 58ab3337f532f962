#include "app/veltora_app.h"

namespace veltora {

bool CVeltoraApp::InitInstance() {
  m_platform.InitCommonControls(kIccWin95Classes);
  m_platform.InitApplication();
  {
    CVeltoraDlg dlg(m_services);
    // The guard and the tray menu's commands both go to the main window.
    m_platform.SetMainWindow(&dlg);
    if (dlg.m_instanceChecker.IsAnotherInstanceRunning()) {
      // The running copy is neither activated nor told.
      m_platform.MessageBox(kAlreadyRunningText, kMbOk);
      m_platform.SetMainWindow(nullptr);
      dlg.m_trayIcon.SetHasTarget(false);
    } else {
      m_platform.DoModal(dlg);
      // The window is gone; the platform must not keep a pointer to the
      // dialog that is destroyed next.
      m_platform.SetMainWindow(nullptr);
    }
  }
  // False: the process ends here, without a message loop of its own.
  return false;
}

}  // namespace veltora
