// The monotonic clock the core's repeated-failure rule counts minutes on.
#pragma once

#include <time.h>

#include <cstdint>

#include "base/repeated_failure_log.h"

namespace veltora {

class MonotonicClock : public IMonotonicClock {
 public:
  std::uint64_t NowMs() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  }
};

}  // namespace veltora
