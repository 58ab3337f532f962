/*
 * Keeps the settings window's control values in memory with nothing shown, and sends message-box
 * texts to stderr in UTF-8.
 */
#include "app/headless_controls.h"

#include <cstdio>

#include "base/utf8.h"

namespace veltora {

std::string LogText(const Text& text) { return Utf16ToUtf8Lossy(text); }

void HeadlessDialogControls::EndDialog(int result) {
  if (m_endDialog) m_endDialog(result);
}

int HeadlessDialogControls::ListAddString(const Text& text) {
  m_list.push_back(text);
  return static_cast<int>(m_list.size()) - 1;
}

void HeadlessDialogControls::ListSetTopIndex(int index) {
  // An index outside the list is ignored and the old top stays; ListGetText answers such an index
  // with an empty Text.
  if (index >= 0 && index < static_cast<int>(m_list.size())) m_top = index;
}

Text HeadlessDialogControls::ListGetText(int index) {
  if (index < 0 || index >= static_cast<int>(m_list.size())) return Text();
  return m_list[static_cast<std::size_t>(index)];
}

// Like the picker, which shows minutes and seconds only.
void HeadlessDialogControls::PickerSetTime(const SystemTime& time) {
  // An out-of-range time is dropped and the previous one is kept, which PickerGetTime then
  // returns.
  if (time.wMinute > 59 || time.wSecond > 59) return;
  m_picker = time;
}

bool HeadlessDialogControls::PickerGetTime(SystemTime& time) {
  time = m_picker;
  return true;
}

int HeadlessDialogControls::MessageBox(const Text& text, std::uint32_t /*type*/) {
  std::fprintf(stderr, "veltora: %s\n", LogText(text).c_str());
  return 1;  // IDOK: as if the box was confirmed
}

}  // namespace veltora
