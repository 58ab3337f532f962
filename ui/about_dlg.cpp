#include "ui/about_dlg.h"

#include "res/resource_ids.h"

namespace veltora {

// Empty texts leave the template's own caption and version line.
bool CAboutDlg::OnInitDialog(IAboutWindow& window) {
  window.SetIcon(IDC_ABOUT_ICON, IDI_MAIN);
  if (!m_strTitle.empty()) window.SetWindowText(m_strTitle);
  if (!m_strVersion.empty()) window.SetDlgItemText(IDC_ABOUT_VERSION, m_strVersion);
  return true;
}

}  // namespace veltora
