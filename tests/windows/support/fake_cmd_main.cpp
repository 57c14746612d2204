// A helper of the Windows browser tests, copied as cmd.exe into a test
// folder: appends to the file named by VR_FAKE_CMD_LOG its own path, its
// command line and how its window was asked to show, writes a line to its
// standard output, and exits with the status in VR_FAKE_CMD_EXIT (0 when
// unset).
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/win/text.hpp"

namespace {

std::wstring variable(const wchar_t* name) {
  wchar_t value[4096];
  const DWORD n = GetEnvironmentVariableW(name, value, 4096);
  return n > 0 && n < 4096 ? std::wstring(value, n) : std::wstring();
}

}  // namespace

int main() {
  using vr::platform::win::toUtf8;
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  STARTUPINFOW startup{};
  GetStartupInfoW(&startup);
  std::string show = "default";
  if (startup.dwFlags & STARTF_USESHOWWINDOW) show = startup.wShowWindow == SW_HIDE ? "hidden" : "shown";
  const std::string record =
      "program=" + toUtf8(std::wstring(self, n)) + "\nline=" + toUtf8(GetCommandLineW()) + "\nwindow=" + show + "\n";
  const std::wstring log = variable(L"VR_FAKE_CMD_LOG");
  if (!log.empty()) {
    HANDLE file = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    CloseHandle(file);
  }
  const char out[] = "fake cmd was here\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out, sizeof out - 1, &written, nullptr);
  const std::wstring status = variable(L"VR_FAKE_CMD_EXIT");
  return status.empty() ? 0 : std::wcstol(status.c_str(), nullptr, 10);
}
