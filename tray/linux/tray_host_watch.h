// Whether the desktop offers a tray, and word when one appears: a
// StatusNotifierWatcher with a registered host on the session bus, or an
// owner of the XEmbed tray selection of the X screen.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>

#include "tray/linux/qt_tray_shell.h"

namespace veltora {

// The tray host present now, the StatusNotifierItem kind first; none while
// the desktop has no tray (still starting, or none at all).
std::optional<TrayHostKind> PresentTrayHost();

// Calls appeared, on the UI thread and outside any event handler, each time
// a tray host may have come: the watcher's name taken on the session bus, a
// host registered with it, or an XEmbed tray announcing its selection
// (the MANAGER message on the root window). The caller asks PresentTrayHost.
class TrayHostWatch : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT

 public:
  explicit TrayHostWatch(std::function<void()> appeared, QObject* parent = nullptr);
  ~TrayHostWatch() override;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private Q_SLOTS:
  void OnHostRegistered();

 private:
  void Tell();

  std::function<void()> m_appeared;
  std::uint32_t m_managerAtom = 0;
  std::uint32_t m_selectionAtom = 0;
};

}  // namespace veltora
