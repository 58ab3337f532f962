// GetSystemTime on the system's real-time clock, for every Linux program.
#pragma once

#include <time.h>

#include "base/window_timers.h"

namespace veltora {

class UtcSystemClock : public ISystemClock {
 public:
  // gmtime_r splits the real-time clock into UTC fields. tm_mon counts from 0 and tm_year from
  // 1900, so tm_mon 0 gives wMonth 1. Nanoseconds are truncated, so 999999999 gives 999 ms.
  SystemTime GetSystemTime() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    SystemTime st;
    st.wYear = std::uint16_t(utc.tm_year + 1900);
    st.wMonth = std::uint16_t(utc.tm_mon + 1);
    st.wDayOfWeek = std::uint16_t(utc.tm_wday);
    st.wDay = std::uint16_t(utc.tm_mday);
    st.wHour = std::uint16_t(utc.tm_hour);
    st.wMinute = std::uint16_t(utc.tm_min);
    st.wSecond = std::uint16_t(utc.tm_sec);
    st.wMilliseconds = std::uint16_t(now.tv_nsec / 1000000);
    return st;
  }
};

}  // namespace veltora
