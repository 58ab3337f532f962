// Carries the nut:// channel worker's notifications to the UI thread (the
// serial line needs none: the UI thread's loop watches it, qt_line_watcher.h).
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>

#include "serial/serial_channel.h"

namespace veltora {

// Lives on the UI thread. PostSerialNotify may be called from any thread; it
// only queues an event and never waits, and the notifications reach deliver
// on the UI thread in the order they were posted.
class QtSerialNotifySink : public QObject, public ISerialNotifySink {
 public:
  explicit QtSerialNotifySink(std::function<void(std::uintptr_t, std::intptr_t)> deliver,
                              QObject* parent = nullptr);
  void PostSerialNotify(std::uint32_t wParam, std::intptr_t lParam) override;

 private:
  std::function<void(std::uintptr_t, std::intptr_t)> m_deliver;
};

}  // namespace veltora
