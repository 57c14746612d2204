// What the Windows tests share: a temporary folder, the helper programs
// built beside the test program, and running a program with pipes.
#pragma once

#include <windows.h>

#include <filesystem>
#include <random>
#include <string>

namespace vr::test::win {

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes.
class TempFolder {
 public:
  TempFolder() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    static std::mt19937_64 rng{std::random_device{}()};
    path_ = std::wstring(temp, n) + L"vr-test-" + std::to_wstring(rng());
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::wstring& path() const { return path_; }
  std::wstring sub(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};

// Makes `folder` the current folder and goes back when it goes.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const std::wstring& folder) {
    wchar_t old[MAX_PATH + 1];
    old_ = std::wstring(old, GetCurrentDirectoryW(MAX_PATH + 1, old));
    SetCurrentDirectoryW(folder.c_str());
  }
  ~ScopedCurrentFolder() { SetCurrentDirectoryW(old_.c_str()); }
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

 private:
  std::wstring old_;
};

// A helper program built beside the running test program.
inline std::wstring siblingProgram(const std::wstring& name) {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

// A program started with its standard input and output on pipes of ours
// (standard error goes with output). The destructor ends it if it still runs.
class Child {
 public:
  explicit Child(const std::wstring& commandLine) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE childIn = nullptr, childOut = nullptr;
    if (!CreatePipe(&childIn, &input_, &inherit, 0)) return;
    if (!CreatePipe(&output_, &childOut, &inherit, 0)) return;
    SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = childOut;
    std::wstring line = commandLine;
    PROCESS_INFORMATION info{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                       &info)) {
      process_ = info.hProcess;
      CloseHandle(info.hThread);
    }
    CloseHandle(childIn);
    CloseHandle(childOut);
  }
  ~Child() {
    closeInput();
    if (process_ != nullptr) {
      if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
      WaitForSingleObject(process_, 10000);
      CloseHandle(process_);
    }
    if (output_ != nullptr) CloseHandle(output_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return process_ != nullptr; }
  HANDLE process() const { return process_; }

  // One line of its output, without the line feed ("" at its end).
  std::string readLine() {
    std::string line;
    char c = 0;
    DWORD n = 0;
    while (ReadFile(output_, &c, 1, &n, nullptr) && n == 1 && c != '\n') line += c;
    return line;
  }
  // Everything it writes until it closes its output.
  std::string readAll() {
    std::string all;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(output_, buffer, sizeof buffer, &n, nullptr) && n > 0) all.append(buffer, n);
    return all;
  }
  void closeInput() {
    if (input_ != nullptr) CloseHandle(input_);
    input_ = nullptr;
  }
  // Its exit status once it ends (waiting at most `ms`), or -1.
  long exitStatus(DWORD ms = 30000) {
    if (WaitForSingleObject(process_, ms) != WAIT_OBJECT_0) return -1;
    DWORD status = 0;
    GetExitCodeProcess(process_, &status);
    return static_cast<long>(status);
  }

 private:
  HANDLE process_ = nullptr;
  HANDLE input_ = nullptr;
  HANDLE output_ = nullptr;
};

}  // namespace vr::test::win
