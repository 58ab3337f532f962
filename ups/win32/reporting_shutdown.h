// The power-off as a service or the tray program reports it: every request
// and abort goes to the Windows API (Win32Shutdown) and its outcome to the
// events: accepted with its wall-clock time and delay, refused with the
// system's reason (once, however many telegrams ask again, and once more
// when a request is accepted again), cancelled, or an abort that failed.
#pragma once

#include <cstdint>
#include <functional>

#include "ups/win32/win32_shutdown.h"

namespace veltora::win32 {

struct ShutdownEvents {
  // A power-off was accepted, due at deadline (FILETIME units) after delay.
  std::function<void(std::uint64_t deadline, std::uint32_t delaySeconds)> scheduled;
  // Refused: the first of a series only, with the system's error.
  std::function<void(DWORD error)> refused;
  // A request accepted after refusals.
  std::function<void()> acceptedAgain;
  // An abort: ok, or failed with the error.
  std::function<void(bool ok, DWORD error)> aborted;
};

class ReportingShutdown : public IShutdownPlatform {
 public:
  ReportingShutdown(IShutdownPlatform& inner, ShutdownEvents events)
      : m_inner(inner), m_events(std::move(events)) {}

  bool LookupShutdownPrivilege(Luid& luid) override { return m_inner.LookupShutdownPrivilege(luid); }
  bool EnableShutdownPrivilege(const Luid& luid) override {
    return m_inner.EnableShutdownPrivilege(luid);
  }
  bool InitiateSystemShutdown(const Text& message, std::uint32_t timeoutSeconds,
                              bool forceAppsClosed, bool rebootAfterShutdown) override;
  bool AbortSystemShutdown() override;

  bool Refusing() const { return m_refusing; }

 private:
  IShutdownPlatform& m_inner;
  ShutdownEvents m_events;
  bool m_refusing = false;
};

}  // namespace veltora::win32
