// The serial line watched by Qt's event loop: a socket notifier on the
// channel's descriptor, so bytes reach the dialog on the UI thread without a
// thread and a queued call in between.
#pragma once

#include <QSocketNotifier>

#include <functional>

#include "serial/linux/line_watcher.h"

namespace veltora {

class QtLineWatcher : public ILineWatcher {
 public:
  QtLineWatcher();
  int Watch(int fd, std::function<void()> onReady) override;
  void Unwatch() override;
  bool IsWatching() const { return m_notifier.isEnabled(); }

 private:
  // One notifier for the program's life: it is only switched off and pointed
  // elsewhere, never deleted, as that may happen inside its own signal.
  QSocketNotifier m_notifier{QSocketNotifier::Read};
  std::function<void()> m_onReady;
};

}  // namespace veltora
