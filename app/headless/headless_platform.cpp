/*
 * Runs the settings dialog's modal life without a window: DoModal calls OnCreate and OnInitDialog
 * directly, then the sd-event loop stands in for the message loop until EndModal exits it, with a
 * hook called at each stage.
 */
#include "app/headless/headless_platform.h"

#include <cstdio>

#include "app/headless/sd_event_loop.h"
#include "app/veltora_dlg.h"

namespace veltora {

namespace {
constexpr int kIdOk = 1;
}

HeadlessAppPlatform::HeadlessAppPlatform(SdEventLoop& loop, HeadlessPlatformHooks hooks)
    : m_loop(loop), m_hooks(std::move(hooks)) {}

void HeadlessAppPlatform::SetMainWindow(CVeltoraDlg* dialog) {
  m_mainWindow = dialog;
  if (m_hooks.mainWindow) m_hooks.mainWindow(dialog);
}

int HeadlessAppPlatform::MessageBox(const Text& text, std::uint32_t /*type*/) {
  std::fprintf(stderr, "veltora: %s\n", LogText(text).c_str());
  return kIdOk;
}

int HeadlessAppPlatform::DoModal(CVeltoraDlg& dialog) {
  m_windowRefused = false;
  // A refused window returns -1 before the loop or any hook runs; a negative loop errno is kept in
  // m_loopResult but DoModal returns it as -1.
  if (dialog.OnCreate() == -1) {
    m_windowRefused = true;
    return -1;
  }
  dialog.OnInitDialog();
  if (m_hooks.initialised) m_hooks.initialised(dialog);
  m_loopResult = m_loop.Run();
  if (m_hooks.windowDestroyed) m_hooks.windowDestroyed();
  return m_loopResult < 0 ? -1 : m_loopResult;
}

void HeadlessAppPlatform::EndModal(int result) { m_loop.Exit(result); }

}  // namespace veltora
