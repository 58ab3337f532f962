// A "tray" for a program with no display: what the tray icon would show
// becomes log lines. The tooltip carries the state of the link and of the
// power (waiting, receiving, buffer mode, no connection, port failed), and
// each change of it becomes one line with a journal priority, worded for an
// administrator ("link lost", "link back", ...). The icon pulses with every
// telegram; pulses are only counted, never logged. The menu and the window
// do not exist here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/linux/journal_log.h"
#include "tray/tray_shell.h"

namespace veltora {

class JournalTrayShell : public ITrayShell {
 public:
  using Sink = std::function<void(LogPriority, const std::string&)>;
  // Sees every icon and tooltip change, logged or not (e.g. to turn the
  // state into another program's status variable).
  using Observer = std::function<void(std::uint32_t icon, const Text& tip)>;

  // sink: where the lines go; JournalLog::Write by default. prefix starts
  // every line, e.g. "veltorad: " (empty under the journal, which names the
  // program anyway).
  explicit JournalTrayShell(Sink sink = {}, std::string prefix = {});

  void SetObserver(Observer observer) { m_observer = std::move(observer); }

  bool Add(std::uint32_t iconResource, const Text& tip) override;
  bool ModifyIcon(std::uint32_t iconResource) override;
  bool ModifyTip(const Text& tip) override;
  void Delete() override {}

  std::unique_ptr<IPopupMenu> LoadPopupMenu(std::uint32_t) override { return nullptr; }
  Point GetCursorPos() override { return {}; }
  void SetForegroundWindow() override {}
  void TrackPopupMenu(IPopupMenu&, Point) override {}
  void PostNullMessage() override {}
  void PostCommand(std::uint32_t) override {}
  void HideToTray() override {}
  void ShowFromTray() override {}

  // Telegrams seen: pulse icons shown so far.
  std::uint64_t Telegrams() const { return m_telegrams; }
  std::uint32_t Icon() const { return m_icon; }
  const Text& Tip() const { return m_tip; }

 private:
  void LogTipChange(const Text& before, const Text& after);

  Sink m_sink;
  std::string m_prefix;
  Observer m_observer;
  std::uint32_t m_icon = 0;
  Text m_tip;
  std::uint64_t m_telegrams = 0;
};

}  // namespace veltora
