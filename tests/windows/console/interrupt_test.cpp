// Ctrl-C on a console (platform/win/signals.cpp), through real console
// events: tests/windows/support/interrupt_main.cpp sends them to the console
// it shares with this program.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "support/win_test.hpp"

namespace vr::platform {
namespace {

// This program shares the console and gets the same events: it lets them
// pass. The handler stays for the rest of the program, since the system may
// deliver the last event to this process well after the helper has ended (on
// a busy machine, after any fixed wait).
BOOL WINAPI swallow(DWORD) { return TRUE; }

struct Result {
  std::string output;
  long status = -1;
};

// Runs the helper on our console (no CREATE_NO_WINDOW), its output on a pipe.
Result runInterruptHelper(const std::wstring& mode) {
  SetConsoleCtrlHandler(swallow, TRUE);
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  Result result;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return result;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  std::wstring line = L"\"" + test::win::siblingProgram(L"interrupt_win.exe") + L"\" " + mode;
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  CloseHandle(writeEnd);
  if (started) {
    char buffer[256];
    DWORD n = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) result.output.append(buffer, n);
    WaitForSingleObject(process.hProcess, 30000);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    result.status = static_cast<long>(status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  CloseHandle(readEnd);
  return result;
}

TEST(ConsoleInterrupt, TheFirstCtrlCSetsTheFlagAndTheSecondEndsTheProcess) {
  const Result once = runInterruptHelper(L"once");
  EXPECT_EQ(once.output, "first 2 exit 130\r\n");
  EXPECT_EQ(once.status, 0);

  // The second ends it during its wait, before it prints "survived": the
  // system's default handler exits with STATUS_CONTROL_C_EXIT on Windows,
  // with 0 under Wine 8.
  const Result twice = runInterruptHelper(L"twice");
  EXPECT_EQ(twice.output, "first 2 exit 130\r\n");
  EXPECT_TRUE(static_cast<DWORD>(twice.status) == static_cast<DWORD>(STATUS_CONTROL_C_EXIT) || twice.status == 0)
      << twice.status;
}

TEST(ConsoleInterrupt, CtrlCIgnoredWhenTheScopeBeginsStaysIgnored) {
  const Result ignored = runInterruptHelper(L"ignored");
  EXPECT_EQ(ignored.output, "none\r\n");
  EXPECT_EQ(ignored.status, 0);
}

}  // namespace
}  // namespace vr::platform
