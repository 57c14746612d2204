// The text crossings of the Windows build (platform/win/text): UTF-16 from
// and to UTF-8, the command line, Windows errors, standard streams that are
// not consoles.
#include "platform/win/text.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace vr::platform::win {
namespace {

TEST(WindowsText, ConvertsBetweenUtf16AndUtf8) {
  struct Case {
    std::wstring wide;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {L"", ""},
      {L"plain", "plain"},
      {L"caf\u00e9 \u20ac", "caf\xc3\xa9 \xe2\x82\xac"},
      {L"\U0001D11E", "\xf0\x9d\x84\x9e"},  // a surrogate pair
      {std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toUtf8(c.wide), c.utf8) << c.utf8;
    EXPECT_EQ(toUtf16(c.utf8), c.wide) << c.utf8;
  }
  // What cannot be converted is U+FFFD, never dropped in silence.
  EXPECT_EQ(toUtf8(std::wstring(1, wchar_t{0xD800})), "\xef\xbf\xbd");
  EXPECT_EQ(toUtf16("a\xff"), L"a\ufffd");
}

TEST(WindowsText, SplitsTheCommandLineByTheWindowsRules) {
  struct Case {
    std::wstring line;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {L"", {}},
      {L"prog", {"prog"}},
      {L"prog a  b", {"prog", "a", "b"}},
      {L"\"C:\\Program Files\\v.exe\" \"two words\" \u00e9\u20ac",
       {"C:\\Program Files\\v.exe", "two words", "\xc3\xa9\xe2\x82\xac"}},
      {L"prog a\\\\\"b c\" d", {"prog", "a\\b c", "d"}},  // backslashes before a quote halve
      {L"prog \\\"x\\\"", {"prog", "\"x\""}},             // an escaped quote is a quote
      {L"prog \"\"", {"prog", ""}},                       // an empty argument
      {L"prog \U0001F600", {"prog", "\xf0\x9f\x98\x80"}},
  };
  for (const Case& c : cases) {
    auto got = splitCommandLine(c.line);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want) << toUtf8(c.line);
  }
}

TEST(WindowsText, TheProgramsOwnArgumentsStartWithItsPath) {
  auto args = commandLineArguments();
  ASSERT_TRUE(args.has_value()) << args.error().message();
  ASSERT_FALSE(args->empty());
  EXPECT_TRUE(args->front().ends_with(".exe")) << args->front();
  EXPECT_EQ(args->size(), static_cast<size_t>(__argc));
}

TEST(WindowsText, CarriesACharacterCutBetweenTwoWrites) {
  const std::string euroAndClef = "\xe2\x82\xac\xf0\x9d\x84\x9e!";
  // Every place to cut the bytes gives the same text, each character once.
  for (size_t cut = 0; cut <= euroAndClef.size(); ++cut) {
    Utf8ToUtf16 decoder;
    std::wstring got = decoder.feed(euroAndClef.substr(0, cut));
    got += decoder.feed(euroAndClef.substr(cut));
    got += decoder.finish();
    EXPECT_EQ(got, L"\u20ac\U0001D11E!") << "cut at " << cut;
  }
  Utf8ToUtf16 byByte;
  std::wstring got;
  for (char c : euroAndClef) got += byByte.feed(std::string(1, c));
  EXPECT_EQ(got, L"\u20ac\U0001D11E!");

  // Held back only while it can still be completed.
  Utf8ToUtf16 decoder;
  EXPECT_EQ(decoder.feed("a\xe2\x82"), L"a");
  const std::wstring rest = decoder.finish();  // the stream ended within the sequence
  EXPECT_FALSE(rest.empty());
  EXPECT_EQ(rest.find_first_not_of(L'\ufffd'), std::wstring::npos);
  EXPECT_EQ(decoder.finish(), L"");
  Utf8ToUtf16 invalid;
  EXPECT_EQ(invalid.feed("\xff\x80x"), L"\ufffd\ufffdx");  // bytes that start nothing are not held
  EXPECT_EQ(invalid.finish(), L"");
}

TEST(WindowsText, ErrorsNameTheCallAndKeepTheCode) {
  core::Error err = windowsError("open C:\\x", ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(err.message().starts_with("open C:\\x: ")) << err.message();
  EXPECT_GT(err.message().size(), std::string("open C:\\x: ").size());
  EXPECT_FALSE(err.message().ends_with("\n"));
  EXPECT_TRUE(core::isNotExist(err));

  // The answers the shared code tells apart compare as their std::errc.
  struct Mapped {
    DWORD code;
    std::errc want;
  };
  for (const Mapped& m : std::vector<Mapped>{{ERROR_FILE_NOT_FOUND, std::errc::no_such_file_or_directory},
                                             {ERROR_PATH_NOT_FOUND, std::errc::no_such_file_or_directory},
                                             {ERROR_DIRECTORY, std::errc::not_a_directory},
                                             {ERROR_ACCESS_DENIED, std::errc::permission_denied},
                                             {ERROR_ALREADY_EXISTS, std::errc::file_exists},
                                             {ERROR_FILE_EXISTS, std::errc::file_exists},
                                             {ERROR_DIR_NOT_EMPTY, std::errc::directory_not_empty},
                                             {ERROR_NOT_SAME_DEVICE, std::errc::cross_device_link}}) {
    EXPECT_EQ(windowsError("x", m.code).sysError(), m.want) << m.code;
  }
  EXPECT_TRUE(core::isPermission(windowsError("x", ERROR_ACCESS_DENIED)));
  // Any other keeps its Windows code.
  const std::error_code other = windowsError("x", ERROR_INVALID_HANDLE).sysError();
  EXPECT_EQ(other.value(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(&other.category(), &std::system_category());

  EXPECT_EQ(notAvailableYet("the keyring").message(), "the keyring: not available yet on Windows");
}

TEST(WindowsText, PipesFilesAndTheNulDeviceAreNoConsoles) {
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  HANDLE nul =
      CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(nul, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(isConsole(readEnd));
  EXPECT_FALSE(isConsole(writeEnd));
  EXPECT_FALSE(isConsole(nul));
  EXPECT_FALSE(isConsole(INVALID_HANDLE_VALUE));

  // Writing console text to a pipe fails, and the output says so.
  ConsoleOutput out(writeEnd);
  out.write("x");
  EXPECT_TRUE(out.failed());
  CloseHandle(readEnd);
  CloseHandle(writeEnd);
  CloseHandle(nul);
}

}  // namespace
}  // namespace vr::platform::win
