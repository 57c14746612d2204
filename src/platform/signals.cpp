#include "platform/signals.hpp"
#include "platform/signals_testing.hpp"

#include <atomic>

namespace vr::platform {

namespace {

// Lock-free, so reading and writing it in the handler is async-signal-safe.
std::atomic<int> firstSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onInterrupt(int sig) {
  int none = 0;
  firstSignal.compare_exchange_strong(none, sig);
}

void install(int sig, struct sigaction& old) {
  struct sigaction now {};
  ::sigaction(sig, nullptr, &old);
  if (old.sa_handler == SIG_IGN && !(old.sa_flags & SA_SIGINFO)) return;
  now.sa_handler = onInterrupt;
  ::sigemptyset(&now.sa_mask);
  // No SA_RESTART: a prompt blocked in read() returns so the run can stop.
  // SA_RESETHAND: the second signal of a kind has the default action.
  now.sa_flags = SA_RESETHAND;
  ::sigaction(sig, &now, nullptr);
}

}  // namespace

InterruptScope::InterruptScope() {
  firstSignal.store(0);
  install(SIGINT, oldInt_);
  install(SIGTERM, oldTerm_);
}

InterruptScope::~InterruptScope() {
  ::sigaction(SIGINT, &oldInt_, nullptr);
  ::sigaction(SIGTERM, &oldTerm_, nullptr);
}

bool interrupted() { return firstSignal.load(std::memory_order_relaxed) != 0; }

int interruptSignal() { return firstSignal.load(std::memory_order_relaxed); }

int interruptExitStatus() {
  int sig = interruptSignal();
  return 128 + (sig ? sig : SIGINT);
}

void setInterruptedForTest(int signal) { firstSignal.store(signal); }

}  // namespace vr::platform
