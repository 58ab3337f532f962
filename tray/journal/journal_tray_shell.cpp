/*
 * Turns the tray protocol into log lines for a program without a display. Add, ModifyIcon and
 * ModifyTip store the latest icon and tooltip and pass both to the observer. Only a changed
 * tooltip is classified and written to the sink with a priority. Pulse icons just bump a counter.
 */
#include "tray/journal/journal_tray_shell.h"

#include <utility>

#include "base/utf8.h"
#include "res/resource_ids.h"
#include "tray/tip_change.h"

namespace veltora {

namespace {

std::string Utf8(const Text& text) {
  // Tooltip text that does not convert to UTF-8 still yields a line, never an empty one.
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
  // The observer sees Add too, although nothing is logged for it.
  if (m_observer) m_observer(m_icon, m_tip);
  return true;
}

bool JournalTrayShell::ModifyIcon(std::uint32_t iconResource) {
  // Only the two pulse icons count as telegrams; other icons just replace the stored one.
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
  LogPriority priority = LogPriority::kInfo;
  std::string line;
  switch (ClassifyTipChange(before, after)) {
    case TipChange::kWaiting:
      line = "waiting for telegrams from the UPS";
      break;
    case TipChange::kPortFailed:
      priority = LogPriority::kError;
      line = "no serial port open: the UPS is not watched";
      break;
    case TipChange::kLinkBack:
      priority = LogPriority::kNotice;
      line = "link back: telegrams arrive again";
      break;
    case TipChange::kOnMains:
      priority = LogPriority::kNotice;
      line = "on mains: no power-off pending";
      break;
    case TipChange::kLinkEstablished:
      priority = LogPriority::kNotice;
      line = "link established: telegrams arrive";
      break;
    case TipChange::kBufferMode:
      priority = LogPriority::kWarning;
      line = "buffer mode: a power-off is pending";
      break;
    case TipChange::kLinkBackBufferMode:
      priority = LogPriority::kWarning;
      line = "link back: buffer mode, a power-off is pending";
      break;
    case TipChange::kLinkLost:
      priority = LogPriority::kWarning;
      line = "link lost: no telegram for 5 s";
      break;
    case TipChange::kNoTelegram:
      priority = LogPriority::kWarning;
      line = "no telegram from the UPS within 5 s";
      break;
    case TipChange::kOther:
      // A tooltip the classifier does not know is logged as its own text at info priority.
      line = Utf8(after);
      break;
  }
  // The prefix is put in front of every line, whatever its priority.
  m_sink(priority, m_prefix + line);
}

}  // namespace veltora
