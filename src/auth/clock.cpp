/*
 * Clock::system gives the system clock cast to nanoseconds, the steady clock's time since its
 * epoch, and a sleep that skips zero or negative durations.
 */
#include "auth/clock.hpp"

#include <thread>

namespace vr::auth {

Clock Clock::system() {
  return Clock{
      [] { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); },
      [] { return std::chrono::steady_clock::now().time_since_epoch(); },
      [](std::chrono::nanoseconds d) {
        if (d.count() > 0) std::this_thread::sleep_for(d);
      },
  };
}

}  // namespace vr::auth
