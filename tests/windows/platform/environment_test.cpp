// platform/environment on Windows (platform/win/environment.cpp).
#include "platform/environment.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win/text.hpp"
#include "support/scoped_variable.hpp"

namespace vr::platform {
namespace {

using test::ScopedVariable;

TEST(WindowsEnvironment, TheHomeIsTheUserProfile) {
  {
    ScopedVariable profile(L"USERPROFILE", L"C:\\Users\\J\u00fcrgen \u20ac");
    ScopedVariable home(L"HOME", L"C:\\elsewhere");  // never read on Windows
    auto got = homeDir();
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, "C:\\Users\\J\xc3\xbcrgen \xe2\x82\xac");
  }
  for (const wchar_t* missing : {static_cast<const wchar_t*>(nullptr), L""}) {
    ScopedVariable profile(L"USERPROFILE", missing);
    auto got = homeDir();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "%USERPROFILE% is not defined");
  }
}

TEST(WindowsEnvironment, AVariableIsReadAsUtf8AndItsViewOutlivesAChange) {
  std::optional<std::string_view> first;
  {
    ScopedVariable proxy(L"VR_TEST_VARIABLE", L"http://J\u00fcrgen:\u20ac@proxy:3128");
    first = environmentVariable("VR_TEST_VARIABLE");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, "http://J\xc3\xbcrgen:\xe2\x82\xac@proxy:3128");
    ScopedVariable changed(L"VR_TEST_VARIABLE", L"second");
    EXPECT_EQ(environmentVariable("VR_TEST_VARIABLE").value_or("<unset>"), "second");
    EXPECT_EQ(*first, "http://J\xc3\xbcrgen:\xe2\x82\xac@proxy:3128");
    ScopedVariable empty(L"VR_TEST_VARIABLE", L"");
    EXPECT_EQ(environmentVariable("VR_TEST_VARIABLE").value_or("<unset>"), "");
  }
  EXPECT_FALSE(environmentVariable("VR_TEST_VARIABLE").has_value());
}

TEST(WindowsEnvironment, TheCurrentFolderFollowsAChange) {
  auto before = currentDir();
  ASSERT_TRUE(before.has_value()) << before.error().message();
  wchar_t temp[MAX_PATH + 1];
  ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
  const std::wstring dir = std::wstring(temp) + L"vr-cwd-\u00e9";
  ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(SetCurrentDirectoryW(dir.c_str()));
  auto inside = currentDir();
  SetCurrentDirectoryW(win::toUtf16(*before).c_str());
  RemoveDirectoryW(dir.c_str());
  ASSERT_TRUE(inside.has_value()) << inside.error().message();
  EXPECT_EQ(*inside, win::toUtf8(dir));
}

TEST(WindowsEnvironment, TheExecutableIsThisProgram) {
  auto exe = executablePath();
  ASSERT_TRUE(exe.has_value()) << exe.error().message();
  EXPECT_TRUE(exe->ends_with("unit_platform_win.exe")) << *exe;
  EXPECT_FALSE(exe->starts_with("\\\\?\\")) << *exe;
  EXPECT_NE(GetFileAttributesW(win::toUtf16(*exe).c_str()), INVALID_FILE_ATTRIBUTES) << *exe;
}

TEST(WindowsEnvironment, NoUmaskNoConsoleAndTheClock) {
  EXPECT_FALSE(processUmask().has_value());
  // Standard input from a pipe or the NUL device is no terminal.
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  HANDLE nul =
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE saved = GetStdHandle(STD_INPUT_HANDLE);
  SetStdHandle(STD_INPUT_HANDLE, readEnd);
  const bool pipeIsTerminal = stdinIsTerminal();
  SetStdHandle(STD_INPUT_HANDLE, nul);
  const bool nulIsTerminal = stdinIsTerminal();
  SetStdHandle(STD_INPUT_HANDLE, saved);
  CloseHandle(readEnd);
  CloseHandle(writeEnd);
  CloseHandle(nul);
  EXPECT_FALSE(pipeIsTerminal);
  EXPECT_FALSE(nulIsTerminal);
  const int64_t now = nowUnixNanos();
  const int64_t seconds = static_cast<int64_t>(std::time(nullptr));
  EXPECT_LE(std::llabs(now / 1000000000 - seconds), 2) << now;
}

}  // namespace
}  // namespace vr::platform
