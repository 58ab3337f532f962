#include "app/linux/qt_line_watcher.h"

#include <utility>

namespace veltora {

QtLineWatcher::QtLineWatcher() {
  QObject::connect(&m_notifier, &QSocketNotifier::activated, [this] {
    // A copy: the call may end this watch and start another.
    const std::function<void()> onReady = m_onReady;
    if (onReady) onReady();
  });
}

int QtLineWatcher::Watch(int fd, std::function<void()> onReady) {
  m_notifier.setEnabled(false);
  m_notifier.setSocket(fd);  // leaves it disabled
  m_onReady = std::move(onReady);
  m_notifier.setEnabled(true);
  return 0;
}

void QtLineWatcher::Unwatch() {
  m_notifier.setEnabled(false);
  m_onReady = nullptr;
}

}  // namespace veltora
