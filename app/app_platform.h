// What the application object needs of the platform before and around the
// modal settings window.
#pragma once

#include <cstdint>

#include "base/system_codes.h"

namespace veltora {

class CVeltoraDlg;

class IAppPlatform {
 public:
  virtual ~IAppPlatform() = default;
  virtual void InitCommonControls(std::uint32_t classes) = 0;  // InitCommonControlsEx
  virtual void InitApplication() = 0;                          // the framework's base initialisation
  virtual void SetMainWindow(CVeltoraDlg* dialog) = 0;          // null clears it
  // A message box before any window exists: caption the program file's name
  // without extension; MB_OK without an icon gets the warning icon.
  virtual int MessageBox(const Text& text, std::uint32_t type) = 0;
  // Creates the settings window (WM_CREATE -> dialog.OnCreate(); on 0 then
  // dialog.OnInitDialog()) and runs it until EndDialog. Returns at once when
  // OnCreate refused the window.
  virtual int DoModal(CVeltoraDlg& dialog) = 0;
};

}  // namespace veltora
