// The About window: application icon, title and version line from the text
// table, OK.
#pragma once

#include "base/system_codes.h"
#include "ui/dialog_controls.h"

namespace veltora {

class CAboutDlg {
 public:
  // Runs when the About window has been created from template 143.
  bool OnInitDialog(IAboutWindow& window);

  Text m_strTitle;
  Text m_strVersion;
};

}  // namespace veltora
