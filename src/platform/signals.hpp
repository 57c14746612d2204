// Stopping a long run cleanly on SIGINT or SIGTERM.
//
// While an InterruptScope lives, the first SIGINT or SIGTERM only sets a
// process-wide flag; the run looks at it between its steps, stops starting
// new work, lets its scope guards clean up, and ends with kErrInterrupted. A
// second signal of the same kind has its default action and ends the process
// at once. Outside a scope the signals keep the disposition they had. On
// Windows: the console's control events (platform/win/signals.cpp).
#pragma once

#include <csignal>

#include "core/error.hpp"

namespace vr::platform {

// The run stopped because of SIGINT or SIGTERM. The entry point prints such
// an error's message alone (no "error:" prefix) and exits with
// interruptExitStatus().
inline const core::ErrorId kErrInterrupted{"interrupted"};

// Installs the handler for SIGINT and SIGTERM and clears the flag; the
// destructor puts the previous dispositions back. A signal that was ignored
// when the scope began (a background job of a shell) stays ignored.
class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
#ifndef _WIN32
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
#endif
};

// True once SIGINT or SIGTERM arrived inside a scope. Safe from any thread.
bool interrupted();

// The first signal that arrived (SIGINT or SIGTERM), or 0.
int interruptSignal();

// 128 + the first signal: 130 for SIGINT, 143 for SIGTERM (SIGINT's when no
// signal was recorded).
int interruptExitStatus();

}  // namespace vr::platform
