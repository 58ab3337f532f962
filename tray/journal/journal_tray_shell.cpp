#include "tray/journal/journal_tray_shell.h"

#include <utility>

#include "base/utf8.h"
#include "res/resource_ids.h"
#include "ui/text_table.h"

namespace veltora {

namespace {

// The text id of a tooltip in either language, or -1.
int TipTextId(const Text& tip) {
  static const TextTable table;
  for (int id = 0; id < kTextIdCount; ++id) {
    for (int language : {LANG_GERMAN, LANG_ENGLISH}) {
      if (table.m_aTexts[static_cast<std::size_t>(2 * id + language)] == tip) return id;
    }
  }
  return -1;
}

std::string Utf8(const Text& text) {
  if (auto utf8 = Utf16ToUtf8(text)) return *utf8;
  return "(unreadable text)";
}

}  // namespace

JournalTrayShell::JournalTrayShell(Sink sink, std::string prefix)
    : m_sink(sink ? std::move(sink) : Sink(&JournalLog::Write)), m_prefix(std::move(prefix)) {}

bool JournalTrayShell::Add(std::uint32_t iconResource, const Text& tip) {
  // The first tooltip is only the program's name; the state follows.
  m_icon = iconResource;
  m_tip = tip;
  if (m_observer) m_observer(m_icon, m_tip);
  return true;
}

bool JournalTrayShell::ModifyIcon(std::uint32_t iconResource) {
  if (iconResource == IDI_STATE_OK_PULSE || iconResource == IDI_STATE_BATTERY_PULSE) ++m_telegrams;
  m_icon = iconResource;
  if (m_observer) m_observer(m_icon, m_tip);
  return true;
}

bool JournalTrayShell::ModifyTip(const Text& tip) {
  // The watchdog shows a lost link again every 5 s: only a change is news.
  if (tip != m_tip) LogTipChange(m_tip, tip);
  m_tip = tip;
  if (m_observer) m_observer(m_icon, m_tip);
  return true;
}

void JournalTrayShell::LogTipChange(const Text& before, const Text& after) {
  const int was = TipTextId(before);
  LogPriority priority = LogPriority::kInfo;
  std::string line;
  switch (TipTextId(after)) {
    case TXT_WAITING:
      line = "waiting for telegrams from the UPS";
      break;
    case TXT_PORT_OPEN_FAILED:
      priority = LogPriority::kError;
      line = "no serial port open: the UPS is not watched";
      break;
    case TXT_RECEIVING:
      priority = LogPriority::kNotice;
      if (was == TXT_NO_CONNECTION)
        line = "link back: telegrams arrive again";
      else if (was == TXT_BUFFER_MODE)
        line = "on mains: no power-off pending";
      else
        line = "link established: telegrams arrive";
      break;
    case TXT_BUFFER_MODE:
      priority = LogPriority::kWarning;
      line = was == TXT_NO_CONNECTION ? "link back: buffer mode, a power-off is pending"
                                      : "buffer mode: a power-off is pending";
      break;
    case TXT_NO_CONNECTION:
      priority = LogPriority::kWarning;
      line = (was == TXT_RECEIVING || was == TXT_BUFFER_MODE)
                 ? "link lost: no telegram for 5 s"
                 : "no telegram from the UPS within 5 s";
      break;
    default:
      line = Utf8(after);
      break;
  }
  m_sink(priority, m_prefix + line);
}

}  // namespace veltora
