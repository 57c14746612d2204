// The parts of platform/signals.hpp the same on every system: the flag that
// each system's handler sets (platform/signals.cpp, platform/win/signals.cpp)
// and what the run reads of it.
#include "platform/signals_shared.hpp"
#include "platform/signals.hpp"
#include "platform/signals_testing.hpp"

#include <atomic>

namespace vr::platform {

namespace {

// Lock-free, so reading and writing it in the handler is async-signal-safe.
std::atomic<int> firstSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

void recordInterrupt(int signal) noexcept {
  int none = 0;
  firstSignal.compare_exchange_strong(none, signal);
}

void clearInterrupt() noexcept { firstSignal.store(0); }

bool interrupted() { return firstSignal.load(std::memory_order_relaxed) != 0; }

int interruptSignal() { return firstSignal.load(std::memory_order_relaxed); }

int interruptExitStatus() {
  int sig = interruptSignal();
  return 128 + (sig ? sig : SIGINT);
}

void setInterruptedForTest(int signal) { firstSignal.store(signal); }

}  // namespace vr::platform
