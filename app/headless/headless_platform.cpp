#include "app/headless/headless_platform.h"

#include <cstdio>

#include "app/headless/sd_event_loop.h"
#include "base/utf8.h"
#include "app/veltora_dlg.h"

namespace veltora {

namespace {
constexpr int kIdOk = 1;
}

std::string LogText(const Text& text) { return Utf16ToUtf8Lossy(text); }

void HeadlessDialogControls::EndDialog(int result) {
  if (m_endDialog) m_endDialog(result);
}

int HeadlessDialogControls::ListAddString(const Text& text) {
  m_list.push_back(text);
  return static_cast<int>(m_list.size()) - 1;
}

void HeadlessDialogControls::ListSetTopIndex(int index) {
  if (index >= 0 && index < static_cast<int>(m_list.size())) m_top = index;
}

Text HeadlessDialogControls::ListGetText(int index) {
  if (index < 0 || index >= static_cast<int>(m_list.size())) return Text();
  return m_list[static_cast<std::size_t>(index)];
}

// Like the picker, which shows minutes and seconds only.
void HeadlessDialogControls::PickerSetTime(const SystemTime& time) {
  if (time.wMinute > 59 || time.wSecond > 59) return;
  m_picker = time;
}

bool HeadlessDialogControls::PickerGetTime(SystemTime& time) {
  time = m_picker;
  return true;
}

int HeadlessDialogControls::MessageBox(const Text& text, std::uint32_t /*type*/) {
  std::fprintf(stderr, "veltora: %s\n", LogText(text).c_str());
  return kIdOk;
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
