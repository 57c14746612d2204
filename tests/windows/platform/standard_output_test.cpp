// The program's text through a real process: arguments typed in UTF-16 come
// in as UTF-8, and redirected standard output gets the UTF-8 bytes with bare
// line feeds (tests/windows/support/print_args_main.cpp is the process).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/win/text.hpp"

namespace vr::platform::win {
namespace {

// The helper program, built beside this test program.
std::wstring helperPath() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"print_args_win.exe";
}

// Runs the helper with `arguments` (a command line tail) and gives what it
// wrote to standard output, a pipe.
std::string runHelper(const std::wstring& arguments, DWORD& exitCode) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return "<no pipe>";
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  std::wstring commandLine = L"\"" + helperPath() + L"\" " + arguments;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                      nullptr, &startup, &process);
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    return "<not started: " + lastError("run").message() + ">";
  }
  std::string got;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) got.append(buffer, n);
  CloseHandle(readEnd);
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return got;
}

TEST(StandardOutput, ArgumentsArriveAsUtf8AndRedirectedTextKeepsItsBytes) {
  DWORD exitCode = 99;
  const std::string got = runHelper(L"caf\u00e9 \"two \u20ac words\" \U0001F600 \"\"", exitCode);
  EXPECT_EQ(exitCode, 0u);
  // No "\r\n", no code page: exactly what the Linux build writes.
  EXPECT_EQ(got, "caf\xc3\xa9\ntwo \xe2\x82\xac words\n\xf0\x9f\x98\x80\n\n");
}

}  // namespace
}  // namespace vr::platform::win
