/*
 * Stands in for the application platform by logging each call. DoModal runs the dialog's OnCreate,
 * then OnInitDialog, then the optional whileModal hook, in place of a message loop, and always
 * reports 1 once creation succeeds.
 */
#include "app/veltora_dlg.h"
#include "tests/fakes/fakes.h"

#include <string>

namespace veltora::test {

void FakeAppPlatform::InitCommonControls(std::uint32_t classes) {
  m_log.Add("InitCommonControlsEx(" + std::to_string(classes) + ")");
}
void FakeAppPlatform::InitApplication() { m_log.Add("InitApplication"); }
void FakeAppPlatform::SetMainWindow(CVeltoraDlg* dialog) {
  m_log.Add(dialog ? "SetMainWindow(dlg)" : "SetMainWindow(null)");
  mainWindow = dialog;
}
int FakeAppPlatform::MessageBox(const Text& text, std::uint32_t type) {
  m_log.Add("AppMessageBox(" + Utf8(text) + "," + std::to_string(type) + ")");
  return 1;
}
int FakeAppPlatform::DoModal(CVeltoraDlg& dialog) {
  m_log.Add("DoModal");
  // A nonzero OnCreate ends the run at once with -1, before OnInitDialog, the hook or the closing
  // log line.
  if (dialog.OnCreate() != 0) return -1;
  dialog.OnInitDialog();
  if (whileModal) whileModal(dialog);
  m_log.Add("DoModalEnd");
  return 1;
}

}  // namespace veltora::test
