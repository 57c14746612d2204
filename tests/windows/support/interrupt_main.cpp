// A helper of the Windows interrupt tests, run on a console: makes an
// InterruptScope, sends Ctrl-C to its console and prints what the scope saw
// ("first <signal>", or "none" after two seconds). With "twice" it then sends
// a second Ctrl-C, which must end it with the system's Ctrl-C status before it
// prints "survived". With "ignored" it ignores Ctrl-C first, as a process
// started in a new process group does.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/signals.hpp"
#include "platform/win/text.hpp"

int main() {
  auto args = vr::platform::win::commandLineArguments();
  const std::string mode = args && args->size() > 1 ? (*args)[1] : "";
  if (mode == "ignored") SetConsoleCtrlHandler(nullptr, TRUE);
  vr::platform::InterruptScope scope;
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    std::printf("no console event: %lu\n", GetLastError());
    return 2;
  }
  for (int i = 0; i < 200 && !vr::platform::interrupted(); ++i) Sleep(10);
  if (vr::platform::interrupted())
    std::printf("first %d exit %d\n", vr::platform::interruptSignal(), vr::platform::interruptExitStatus());
  else
    std::printf("none\n");
  std::fflush(stdout);
  if (mode == "twice") {
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    Sleep(3000);
    std::printf("survived\n");
  }
  return 0;
}
