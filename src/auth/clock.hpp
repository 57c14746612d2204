// Time as the token resolver sees it: the wall clock (for lastUpdate and the
// freshness window), a monotonic clock and a sleep (for polling). Tests
// replace all three so that no test waits real seconds.
#pragma once

#include <chrono>
#include <functional>

#include "auth/stored_tokens.hpp"

namespace vr::auth {

struct Clock {
  std::function<TimePoint()> wallNow;
  std::function<std::chrono::nanoseconds()> monotonicNow;
  std::function<void(std::chrono::nanoseconds)> sleep;

  // The system's clocks and a real sleep.
  static Clock system();
};

}  // namespace vr::auth
