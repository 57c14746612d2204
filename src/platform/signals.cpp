// platform/signals.hpp on Linux: sigaction for SIGINT and SIGTERM. The flag
// and its readers are platform/signals_shared.cpp.
#include "platform/signals.hpp"
#include "platform/signals_shared.hpp"

namespace vr::platform {

namespace {

extern "C" void onInterrupt(int sig) { recordInterrupt(sig); }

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
  clearInterrupt();
  install(SIGINT, oldInt_);
  install(SIGTERM, oldTerm_);
}

InterruptScope::~InterruptScope() {
  ::sigaction(SIGINT, &oldInt_, nullptr);
  ::sigaction(SIGTERM, &oldTerm_, nullptr);
}

}  // namespace vr::platform
