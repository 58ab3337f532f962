// Runs a test's sd-event loop until what the test waits for has happened.
#pragma once

#include <systemd/sd-event.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace veltora::test {

// Runs the loop until pred holds; false on time-out.
inline bool RunLoopUntil(sd_event* event, const std::function<bool()>& pred,
                         std::chrono::steady_clock::duration timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    EXPECT_GE(sd_event_run(event, 20000), 0);
  }
  return true;
}

}  // namespace veltora::test
