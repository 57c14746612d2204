#include "platform/win/text.hpp"

// windows.h before the headers that need its types.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <climits>
#include <cstdio>
#include <system_error>

namespace vr::platform::win {

std::string toUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  if (text.size() > static_cast<size_t>(INT_MAX / 3)) text = text.substr(0, INT_MAX / 3);
  const int in = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), in, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), in, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring toUtf16(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > static_cast<size_t>(INT_MAX)) text = text.substr(0, INT_MAX);
  const int in = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), in, nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), in, out.data(), n);
  return out;
}

core::Result<std::vector<std::string>> splitCommandLine(std::wstring_view commandLine) {
  // CommandLineToArgvW gives the program's path for an empty line.
  if (commandLine.empty()) return std::vector<std::string>{};
  const std::wstring line(commandLine);
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
  if (argv == nullptr) return core::fail(lastError("read the command line"));
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(toUtf8(argv[i]));
  LocalFree(argv);
  return args;
}

core::Result<std::vector<std::string>> commandLineArguments() { return splitCommandLine(GetCommandLineW()); }

std::error_code errorCode(unsigned long code) {
  // The Windows answers that the program tells apart, as the errno values
  // the shared code compares with (std::errc); any other keeps its own code.
  struct Mapping {
    DWORD windows;
    std::errc portable;
  };
  static constexpr Mapping kMappings[] = {
      {ERROR_FILE_NOT_FOUND, std::errc::no_such_file_or_directory},
      {ERROR_PATH_NOT_FOUND, std::errc::no_such_file_or_directory},
      {ERROR_INVALID_DRIVE, std::errc::no_such_file_or_directory},
      {ERROR_BAD_NETPATH, std::errc::no_such_file_or_directory},
      {ERROR_BAD_NET_NAME, std::errc::no_such_file_or_directory},
      {ERROR_DIRECTORY, std::errc::not_a_directory},
      {ERROR_ACCESS_DENIED, std::errc::permission_denied},
      {ERROR_PRIVILEGE_NOT_HELD, std::errc::operation_not_permitted},
      {ERROR_FILE_EXISTS, std::errc::file_exists},
      {ERROR_ALREADY_EXISTS, std::errc::file_exists},
      {ERROR_DIR_NOT_EMPTY, std::errc::directory_not_empty},
      {ERROR_NOT_SAME_DEVICE, std::errc::cross_device_link},
      {ERROR_DISK_FULL, std::errc::no_space_on_device},
      {ERROR_HANDLE_DISK_FULL, std::errc::no_space_on_device},
      {ERROR_FILENAME_EXCED_RANGE, std::errc::filename_too_long},
      {ERROR_NOT_SUPPORTED, std::errc::not_supported},
      {ERROR_CANT_RESOLVE_FILENAME, std::errc::too_many_symbolic_link_levels},
  };
  for (const Mapping& m : kMappings) {
    if (m.windows == code) return std::make_error_code(m.portable);
  }
  return {static_cast<int>(code), std::system_category()};
}

core::Error windowsError(std::string_view what, unsigned long code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason;
  if (n > 0 && text != nullptr) {
    reason = toUtf8(std::wstring_view(text, n));
    // The system's text ends in ".\r\n".
    while (!reason.empty() &&
           (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ' || reason.back() == '.')) {
      reason.pop_back();
    }
  }
  if (text != nullptr) LocalFree(text);
  if (reason.empty()) reason = fmt::format("Windows error {}", code);
  core::Error err = core::errorf("{}: {}", what, reason);
  err.setSysError(errorCode(code));
  return err;
}

core::Error lastError(std::string_view what) { return windowsError(what, GetLastError()); }

core::Error notAvailableYet(std::string_view what) { return core::errorf("{}: not available yet on Windows", what); }

namespace {

// The length of the UTF-8 sequence a lead byte starts; 0 for a byte that
// starts none (a continuation byte or an invalid one).
size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Where the bytes stop being complete: the start of a sequence at the end
// that its continuation bytes have not all reached yet; `bytes.size()` when
// there is none.
size_t completeUpTo(std::string_view bytes) {
  // A sequence is at most 4 bytes: look at the last 3 for its lead.
  const size_t from = bytes.size() > 3 ? bytes.size() - 3 : 0;
  for (size_t i = bytes.size(); i > from; --i) {
    const auto c = static_cast<unsigned char>(bytes[i - 1]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: its lead is before it
    const size_t need = sequenceLength(c);
    if (need > bytes.size() - (i - 1)) return i - 1;
    return bytes.size();
  }
  return bytes.size();
}

}  // namespace

std::wstring Utf8ToUtf16::feed(std::string_view bytes) {
  pending_.append(bytes);
  const size_t upTo = completeUpTo(pending_);
  std::wstring out = toUtf16(std::string_view(pending_).substr(0, upTo));
  pending_.erase(0, upTo);
  return out;
}

std::wstring Utf8ToUtf16::finish() {
  std::wstring out = toUtf16(pending_);
  pending_.clear();
  return out;
}

void ConsoleOutput::write(std::string_view text) {
  if (failed()) return;
  if (tied_ != nullptr) tied_->flush();
  const std::wstring wide = decoder_.feed(text);
  std::wstring_view rest = wide;
  while (!rest.empty()) {
    // WriteConsoleW takes a bounded amount at once on older consoles.
    const DWORD chunk = static_cast<DWORD>(rest.size() > 8192 ? 8192 : rest.size());
    DWORD written = 0;
    if (!WriteConsoleW(static_cast<HANDLE>(console_), rest.data(), chunk, &written, nullptr) || written == 0) {
      markFailed();
      return;
    }
    rest.remove_prefix(written);
  }
}

void ConsoleOutput::flush() {
  if (tied_ != nullptr) tied_->flush();
}

bool isConsole(void* handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(static_cast<HANDLE>(handle), &mode);
}

std::unique_ptr<core::Output> makeStandardOutput(StandardStream which, core::Output* tied) {
  const bool isOutput = which == StandardStream::Output;
  HANDLE handle = GetStdHandle(isOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (isConsole(handle)) return std::make_unique<ConsoleOutput>(handle, tied);
  std::FILE* file = isOutput ? stdout : stderr;
  _setmode(_fileno(file), _O_BINARY);
  return std::make_unique<core::FileOutput>(file, tied);
}

}  // namespace vr::platform::win
