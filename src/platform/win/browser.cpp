// platform/browser.hpp on Windows: `cmd /c start <url>`, cmd found on the
// executable search path only, in a hidden window, its output going to ours.
#include "platform/browser.hpp"

#include "platform/win/browser.hpp"

#include <windows.h>

#include <array>
#include <memory>
#include <vector>

#include "core/strings.hpp"
#include "platform/path.hpp"
#include "platform/win/text.hpp"

namespace vr::platform {

namespace win {

core::Result<std::wstring> browserCommandLine(std::string_view url) {
  if (!isWebUrl(std::string(url)))
    return core::fail(core::errorf("refusing to open {}: not an http or https URL", core::quote(url)));
  std::wstring line = L"cmd /c start ";
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f || std::string_view("\"%!^|<>").find(c) != std::string_view::npos)
      return core::fail(core::errorf("refusing to open {}: it holds characters the command interpreter would act on",
                                     core::quote(url)));
    if (c == '&') line += L'^';
    line += static_cast<wchar_t>(c);
  }
  return line;
}

std::optional<std::wstring> findCommandInterpreter(std::wstring_view pathValue) {
  size_t start = 0;
  while (start <= pathValue.size()) {
    size_t end = pathValue.find(L';', start);
    if (end == std::wstring_view::npos) end = pathValue.size();
    std::wstring folder(pathValue.substr(start, end - start));
    start = end + 1;
    // "C:\Program Files\x" may stand in double quotes, which are no part of
    // the name.
    std::erase(folder, L'"');
    if (folder.empty() || !isAbsPath(toUtf8(folder))) continue;
    if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    std::wstring candidate = folder + L"cmd.exe";
    const DWORD attributes = GetFileAttributesW(candidate.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace win

namespace {

struct HandleCloser {
  void operator()(void* handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// An inheritable copy of one of our standard handles, or of the NUL device
// where we have none (a program without a console).
OwnedHandle inheritableStandardHandle(DWORD which) {
  HANDLE ours = GetStdHandle(which);
  HANDLE copy = nullptr;
  if (ours != nullptr && ours != INVALID_HANDLE_VALUE &&
      DuplicateHandle(GetCurrentProcess(), ours, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return OwnedHandle(copy);
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  copy = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                     0, nullptr);
  return OwnedHandle(copy == INVALID_HANDLE_VALUE ? nullptr : copy);
}

std::optional<std::wstring> searchPath() {
  std::wstring value(4096, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD n = GetEnvironmentVariableW(L"PATH", value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return std::nullopt;
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);
  }
  return std::nullopt;
}

}  // namespace

// Windows always has a desktop to open a browser on.
bool hasDisplay() { return true; }

core::Status openBrowser(const std::string& url) {
  auto commandLine = win::browserCommandLine(url);
  if (!commandLine) return core::fail(commandLine.error());
  auto path = searchPath();
  auto cmd = path ? win::findCommandInterpreter(*path) : std::nullopt;
  if (!cmd) return core::fail(core::Error("cmd: not found on the executable search path"));

  // Our standard handles are handed on, and only they: inheritable copies,
  // named in the process's handle list, so no other handle of ours leaks
  // into the child.
  std::array<OwnedHandle, 3> handles{inheritableStandardHandle(STD_INPUT_HANDLE),
                                     inheritableStandardHandle(STD_OUTPUT_HANDLE),
                                     inheritableStandardHandle(STD_ERROR_HANDLE)};
  std::vector<HANDLE> inherited;
  for (const auto& h : handles)
    if (h) inherited.push_back(h.get());
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return core::fail(win::lastError("start cmd"));
  std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, decltype(&DeleteProcThreadAttributeList)> attributesGuard(
      attributes, &DeleteProcThreadAttributeList);
  if (!inherited.empty() &&
      !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                 inherited.size() * sizeof(HANDLE), nullptr, nullptr))
    return core::fail(win::lastError("start cmd"));

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = handles[0].get();
  startup.StartupInfo.hStdOutput = handles[1].get();
  startup.StartupInfo.hStdError = handles[2].get();
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION process{};
  // No CREATE_NO_WINDOW: on a console cmd shares ours, so what it prints is
  // seen (a process without a console cannot write to one); without a
  // console of ours, the one the system makes for cmd stays hidden
  // (SW_HIDE). The interpreter's full path as the application name: CreateProcessW
  // then searches nothing (its own search looks in our folder and in the
  // current folder first).
  std::wstring line = *commandLine;
  if (!CreateProcessW(cmd->c_str(), line.data(), nullptr, nullptr, !inherited.empty(), EXTENDED_STARTUPINFO_PRESENT,
                      nullptr, nullptr, &startup.StartupInfo, &process))
    return core::fail(win::lastError("start cmd"));
  CloseHandle(process.hThread);
  OwnedHandle child(process.hProcess);

  // `start` hands the URL over and cmd exits at once; a failure status means
  // the user must open it by hand. A cmd still running after two seconds
  // counts as success and is left to finish.
  if (WaitForSingleObject(child.get(), 2000) != WAIT_OBJECT_0) return {};
  DWORD status = 0;
  if (!GetExitCodeProcess(child.get(), &status)) return core::fail(win::lastError("wait for cmd"));
  if (status != 0) return core::fail(core::errorf("cmd exited with status {}", status));
  return {};
}

}  // namespace vr::platform
