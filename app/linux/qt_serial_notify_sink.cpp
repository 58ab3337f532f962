#include "app/linux/qt_serial_notify_sink.h"

#include <utility>

namespace veltora {

QtSerialNotifySink::QtSerialNotifySink(std::function<void(std::uintptr_t, std::intptr_t)> deliver,
                                       QObject* parent)
    : QObject(parent), m_deliver(std::move(deliver)) {}

void QtSerialNotifySink::PostSerialNotify(std::uint32_t wParam, std::intptr_t lParam) {
  // A queued call is a posted event: thread-safe, in order, and dropped with
  // this object if it goes before the event is delivered.
  QMetaObject::invokeMethod(
      this, [this, wParam, lParam] {
        if (m_deliver) m_deliver(wParam, lParam);
      },
      Qt::QueuedConnection);
}

}  // namespace veltora
