// platform/signals.hpp on Windows: console control events through
// SetConsoleCtrlHandler. Ctrl-C and Ctrl-Break count as SIGINT; closing the
// console window, logging off and shutting down count as SIGTERM. The first
// event of a kind sets the flag, as the Linux handler does; a second of the
// same kind is left to the system's default handler, which ends the process
// at once. The flag and its readers are platform/signals_shared.cpp.
#include "platform/signals.hpp"
#include "platform/signals_shared.hpp"

#include <windows.h>

#include <atomic>

namespace vr::platform {

namespace {

// Whether an event of each kind arrived inside the current scope.
std::atomic<bool> seenInt{false};
std::atomic<bool> seenTerm{false};

// Runs on a thread of its own that the system starts for each event.
BOOL WINAPI onConsoleEvent(DWORD event) {
  int sig = 0;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      sig = SIGINT;
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      sig = SIGTERM;
      break;
    default:
      return FALSE;
  }
  std::atomic<bool>& seen = sig == SIGINT ? seenInt : seenTerm;
  if (seen.exchange(true)) return FALSE;  // the second of its kind: the default action
  recordInterrupt(sig);
  if (sig == SIGTERM) {
    // The system ends the process as soon as the handler of a close,
    // log-off or shut-down event returns; waiting here gives the run the
    // system's grace time (5 seconds for a closed console) to clean up and
    // end by itself, which ends this thread too.
    Sleep(INFINITE);
  }
  return TRUE;
}

}  // namespace

// A process started with Ctrl-C ignored (CREATE_NEW_PROCESS_GROUP, or a
// parent's SetConsoleCtrlHandler(nullptr, TRUE)) gets no CTRL_C_EVENT in any
// handler, so it stays ignored as on Linux.
InterruptScope::InterruptScope() {
  clearInterrupt();
  seenInt.store(false);
  seenTerm.store(false);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

InterruptScope::~InterruptScope() { SetConsoleCtrlHandler(onConsoleEvent, FALSE); }

}  // namespace vr::platform
