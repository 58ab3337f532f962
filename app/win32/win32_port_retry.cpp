#include "app/win32/win32_port_retry.h"

#include <utility>

namespace veltora::win32 {

namespace {
// A thread timer's procedure learns only the timer's id; the program has one
// channel, so one retry at a time.
Win32PortRetry* g_armed = nullptr;
}  // namespace

Win32PortRetry::Win32PortRetry(ISerialChannel& channel,
                               std::function<bool(const Text& port)> retryable,
                               std::function<void(const Text& port)> reopen)
    : m_channel(channel), m_retryable(std::move(retryable)), m_reopen(std::move(reopen)) {}

Win32PortRetry::~Win32PortRetry() { Disarm(); }

ErrorCode Win32PortRetry::Open(const Text& port, std::uint32_t messageId, std::intptr_t lParam,
                               std::uint32_t inQueue, std::uint32_t outQueue) {
  const ErrorCode result = m_channel.Open(port, messageId, lParam, inQueue, outQueue);
  // An Open on an open channel changes nothing.
  if (result == kErrorAlreadyInitialized) return result;
  m_port = port;
  if (result != kErrorSuccess && m_retryable && m_retryable(port)) {
    Arm();
  } else {
    Disarm();
  }
  return result;
}

ErrorCode Win32PortRetry::Close() {
  Disarm();
  return m_channel.Close();
}

void Win32PortRetry::Arm() {
  if (m_timer != 0) return;
  m_timer = SetTimer(nullptr, 0, kRetryMs, &Win32PortRetry::OnTimer);
  if (m_timer != 0) g_armed = this;
}

void Win32PortRetry::Disarm() {
  if (m_timer == 0) return;
  KillTimer(nullptr, m_timer);
  m_timer = 0;
  if (g_armed == this) g_armed = nullptr;
}

void CALLBACK Win32PortRetry::OnTimer(HWND /*window*/, UINT /*message*/, UINT_PTR id,
                                      DWORD /*time*/) {
  if (g_armed != nullptr && g_armed->m_timer == id) g_armed->Retry();
}

void Win32PortRetry::Retry() {
  if (m_channel.IsOpen()) {
    Disarm();
    return;
  }
  // The open sequence comes back through Open, which disarms on success.
  if (m_reopen) {
    const Text port = m_port;
    m_reopen(port);
  }
}

}  // namespace veltora::win32
