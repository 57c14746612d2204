// Windows only (built by the `windows` preset): text at the edge of the
// program. Inside, every string is UTF-8; Windows gives and takes UTF-16
// (the W functions), so each crossing converts here.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/error.hpp"
#include "core/output.hpp"

namespace vr::platform::win {

// UTF-16 from Windows as UTF-8. An unpaired surrogate becomes U+FFFD, as
// Windows' own conversion gives it.
std::string toUtf8(std::wstring_view text);
// UTF-8 as UTF-16 for a W function. Bytes that are not UTF-8 become U+FFFD.
std::wstring toUtf16(std::string_view text);

// The program's arguments as the user typed them, program name first:
// GetCommandLineW split by CommandLineToArgvW (the Windows quoting rules),
// each turned into UTF-8. main's narrow argv is never read: it holds the
// arguments in the ANSI code page, where anything outside it is lost.
core::Result<std::vector<std::string>> commandLineArguments();
// A command line split as commandLineArguments splits the program's own.
core::Result<std::vector<std::string>> splitCommandLine(std::wstring_view commandLine);

// The error of a failed Windows call: "<what>: <the system's message>",
// with errorCode(code) as the error's system error.
core::Error lastError(std::string_view what);
core::Error windowsError(std::string_view what, unsigned long code);
// A Windows error code as the shared code tests it: the answers it tells
// apart (missing, not a folder, refused, exists, not empty, another volume,
// disk full, name too long, not supported, too many links) as their std::errc,
// so core::isNotExist and the comparisons with std::errc hold on Windows;
// any other as itself in std::system_category().
std::error_code errorCode(unsigned long code);

// The error of a facility the Windows build does not have yet.
core::Error notAvailableYet(std::string_view what);

// Turns UTF-8 bytes written in pieces into UTF-16 text: a sequence cut
// between two writes is kept until its end arrives, so a character is never
// split in two replacement characters. What is not UTF-8 becomes U+FFFD.
class Utf8ToUtf16 {
 public:
  // The UTF-16 text of `bytes` after what was held back, holding back an
  // unfinished sequence at the end.
  std::wstring feed(std::string_view bytes);
  // What is held back, as U+FFFD (the stream ends within a sequence).
  std::wstring finish();

 private:
  std::string pending_;
};

// Standard output or standard error on a console: the text goes to the
// console as UTF-16 (WriteConsoleW). Through msvcrt's stdio, UTF-8 bytes are
// read in the console's code page and show as mojibake. Every write goes out
// at once; a flush has nothing to do. `tied` is flushed first, as with
// core::FileOutput.
class ConsoleOutput final : public core::Output {
 public:
  explicit ConsoleOutput(void* console, core::Output* tied = nullptr) : console_(console), tied_(tied) {}

  void write(std::string_view text) override;
  void flush() override;

 private:
  void* console_;
  core::Output* tied_;
  Utf8ToUtf16 decoder_;
};

// Whether `handle` is a console (GetConsoleMode succeeds on it). A file, a
// pipe and the NUL device are not, although msvcrt's _isatty says a
// character device such as NUL is a terminal.
bool isConsole(void* handle);

enum class StandardStream { Output, Error };
// The program's standard output or error: a ConsoleOutput on a console, else
// a core::FileOutput over stdout or stderr switched to binary mode, so that
// the UTF-8 bytes go out as they are and a line feed stays "\n" (text mode
// would write "\r\n").
std::unique_ptr<core::Output> makeStandardOutput(StandardStream which, core::Output* tied = nullptr);

}  // namespace vr::platform::win
