// platform/environment.hpp on Windows.
#include "platform/environment.hpp"

#include <windows.h>

#include <mutex>
#include <set>
#include <string>

#include "platform/win/text.hpp"

namespace vr::platform {

namespace {

// A variable of the process's environment as UTF-8; nullopt when it is not
// set.
std::optional<std::string> environmentVariable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return win::toUtf8(value);
    }
    value.resize(n);  // n counts the terminating null: the size needed
  }
  return std::nullopt;
}

bool standardHandleIsConsole(DWORD which) { return win::isConsole(GetStdHandle(which)); }

}  // namespace

// The value as UTF-8 (the narrow getenv would give it in the ANSI code
// page). Each distinct value read is kept for the rest of the run, so the
// view stays valid as on Linux, where it points into the environment.
std::optional<std::string_view> environmentVariable(const char* name) {
  auto value = environmentVariable(win::toUtf16(name).c_str());
  if (!value) return std::nullopt;
  static std::mutex mu;
  static std::set<std::string, std::less<>> kept;
  std::lock_guard lock(mu);
  return std::string_view(*kept.insert(std::move(*value)).first);
}

// %USERPROFILE% (C:\Users\<name>), where Windows users and the agents'
// own tools keep their dot folders.
core::Result<std::string> homeDir() {
  if (auto profile = environmentVariable(L"USERPROFILE"); profile && !profile->empty()) return *profile;
  return core::fail(core::Error("%USERPROFILE% is not defined"));
}

core::Result<std::string> currentDir() {
  const DWORD need = GetCurrentDirectoryW(0, nullptr);
  if (need == 0) return core::fail(win::lastError("getcwd"));
  std::wstring dir(need, L'\0');
  const DWORD n = GetCurrentDirectoryW(need, dir.data());
  if (n == 0 || n >= need) return core::fail(win::lastError("getcwd"));
  dir.resize(n);
  return win::toUtf8(dir);
}

// GetModuleFileNameW of the program, links and junctions on the way resolved
// by GetFinalPathNameByHandleW (without its \\?\ prefix where the path is
// an ordinary drive path).
core::Result<std::string> executablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return core::fail(win::lastError("find the executable"));
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    if (path.size() >= 32768) return core::fail(win::windowsError("find the executable", ERROR_INSUFFICIENT_BUFFER));
    path.resize(path.size() * 2);
  }
  HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return core::fail(win::lastError("open " + win::toUtf8(path)));
  std::wstring final(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
  if (n >= final.size()) {
    final.resize(n);
    n = GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
  }
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (n == 0 || n >= final.size()) return core::fail(win::windowsError("resolve " + win::toUtf8(path), error));
  final.resize(n);
  // \\?\C:\... is C:\...; \\?\UNC\server\share\... stays as it is.
  const std::wstring_view drivePrefix = L"\\\\?\\";
  if (final.starts_with(drivePrefix) && final.size() >= 6 && final[5] == L':') final.erase(0, drivePrefix.size());
  return win::toUtf8(final);
}

// Windows has no umask: a new file's access comes from its folder's
// inherited ACL.
std::optional<mode_t> processUmask() { return std::nullopt; }

// A console, not merely a character device: the NUL device is one too.
bool stdinIsTerminal() { return standardHandleIsConsole(STD_INPUT_HANDLE); }
bool stderrIsTerminal() { return standardHandleIsConsole(STD_ERROR_HANDLE); }

int64_t nowUnixNanos() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  // 100 ns ticks since 1601-01-01; 11644473600 s from there to 1970-01-01.
  const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  return (ticks - 116444736000000000LL) * 100;
}

// The Windows heap keeps freed memory for the process already; there is
// nothing to ask for.
void keepFreedMemory() {}

}  // namespace vr::platform
