// Text on a real console (platform/win/text's ConsoleOutput). Needs a
// console: ctest runs this program under a terminal (cmake/Windows.cmake),
// where Wine gives it one.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "platform/environment.hpp"
#include "platform/win/text.hpp"

namespace vr::platform::win {
namespace {

// A screen buffer of its own, so the test reads back only what it wrote.
struct ScreenBuffer {
  ScreenBuffer() {
    handle = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       CONSOLE_TEXTMODE_BUFFER, nullptr);
  }
  ~ScreenBuffer() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  ScreenBuffer(const ScreenBuffer&) = delete;
  ScreenBuffer& operator=(const ScreenBuffer&) = delete;
  // The first `n` characters of the first line.
  std::wstring firstLine(DWORD n) const {
    std::wstring text(n, L'\0');
    DWORD read = 0;
    if (!ReadConsoleOutputCharacterW(handle, text.data(), n, COORD{0, 0}, &read)) return L"<unreadable>";
    text.resize(read);
    return text;
  }
  HANDLE handle = INVALID_HANDLE_VALUE;
};

TEST(ConsoleOutput, WritesUtf8AsCharactersEvenWhenASequenceIsCut) {
  ScreenBuffer screen;
  ASSERT_NE(screen.handle, INVALID_HANDLE_VALUE) << "no console: this test runs under a terminal";
  ASSERT_TRUE(isConsole(screen.handle));
  ConsoleOutput out(screen.handle);
  // "hé€𝄞!" cut inside the é, the € and the clef.
  for (const char* piece : {"h\xc3", "\xa9\xe2\x82", "\xac\xf0\x9d", "\x84\x9e!"}) out.write(piece);
  out.flush();
  EXPECT_FALSE(out.failed());
  EXPECT_EQ(screen.firstLine(6), L"h\u00e9\u20ac\U0001D11E!");
}

TEST(ConsoleOutput, TheStandardOutputOfAConsoleIsWrittenAsText) {
  ASSERT_TRUE(isConsole(GetStdHandle(STD_OUTPUT_HANDLE))) << "standard output is no console";
  auto out = makeStandardOutput(StandardStream::Output);
  EXPECT_NE(dynamic_cast<ConsoleOutput*>(out.get()), nullptr);
}

TEST(ConsoleOutput, AConsoleIsATerminal) {
  EXPECT_TRUE(stdinIsTerminal());
  EXPECT_TRUE(stderrIsTerminal());
}

}  // namespace
}  // namespace vr::platform::win
