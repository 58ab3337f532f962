// Drives an sd-bus connection from the Qt event loop of the thread that
// makes it: a socket notifier for what the connection waits for, a timer for
// its next deadline, and sd_bus_process until it has nothing left. Messages
// sent from this thread leave at once (sd-bus writes straight to the socket
// when nothing is queued); the rest of a partial write goes when the socket
// takes it again.
#pragma once

#include <systemd/sd-bus.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>

namespace veltora {

class SdBusQtSource : public QObject {
  Q_OBJECT

 public:
  // Keeps a reference to bus. lost is called once, with the negative errno
  // sd-bus gave, when the connection has failed or closed; the source then
  // stops watching it.
  SdBusQtSource(sd_bus* bus, std::function<void(int)> lost, QObject* parent = nullptr);
  ~SdBusQtSource() override;
  SdBusQtSource(const SdBusQtSource&) = delete;
  SdBusQtSource& operator=(const SdBusQtSource&) = delete;

  // Asks sd-bus again what to wait for; to be called after sending on the
  // connection outside a dispatch.
  void Rearm();
  bool Lost() const { return m_lost; }

 private:
  void Dispatch();
  void Lose(int error);

  sd_bus* m_bus;
  std::function<void(int)> m_lostHook;
  std::unique_ptr<QSocketNotifier> m_read;
  std::unique_ptr<QSocketNotifier> m_write;
  QTimer m_timer;
  std::uint64_t m_deadline = UINT64_MAX;  // CLOCK_MONOTONIC µs the timer is set for
  bool m_dispatching = false;
  bool m_lost = false;
};

}  // namespace veltora
