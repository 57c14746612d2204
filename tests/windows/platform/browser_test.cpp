// platform/browser on Windows (platform/win/browser.cpp): the command line
// given to cmd, where cmd is looked for, and a run of a stand-in cmd.exe
// (tests/windows/support/fake_cmd_main.cpp).
#include "platform/browser.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/strings.hpp"
#include "platform/win/browser.hpp"
#include "platform/win/text.hpp"
#include "support/scoped_variable.hpp"
#include "support/win_test.hpp"

namespace vr::platform {
namespace {

using test::ScopedVariable;
using test::win::ScopedCurrentFolder;
using test::win::TempFolder;
using win::toUtf8;

TEST(WindowsBrowser, TheCommandLineStartsTheUrlWithEveryAmpersandEscaped) {
  struct Case {
    std::string url;
    std::wstring line;
  };
  const Case cases[] = {
      {"https://reg.example/device", L"cmd /c start https://reg.example/device"},
      {"https://reg.example/device?user_code=AB-CD&x=1&&y",
       L"cmd /c start https://reg.example/device?user_code=AB-CD^&x=1^&^&y"},
      {"HTTP://127.0.0.1:8080/a;b,c=d(e)#f", L"cmd /c start HTTP://127.0.0.1:8080/a;b,c=d(e)#f"},
  };
  for (const Case& c : cases) {
    auto line = win::browserCommandLine(c.url);
    ASSERT_TRUE(line) << c.url << ": " << line.error().message();
    EXPECT_EQ(*line, c.line) << c.url;
  }
}

// cmd would run a second command after "|", expand "%NAME%" (and "!NAME!"
// where delayed expansion is on), redirect with "<" and ">", take "^" as its
// escape and a space as the end of the URL: a server's URL with any of them
// is never handed to it.
TEST(WindowsBrowser, UrlsCmdWouldActOnAreRefused) {
  const std::string refused[] = {
      "https://r.example/x|calc", "https://r.example/%PATH%", "https://r.example/!x!",  "https://r.example/^",
      "https://r.example/<in",    "https://r.example/>out",   "https://r.example/\"q",  "https://r.example/a b",
      "https://r.example/\tb",    "https://r.example/\x01",   "https://r.example/\x7f", "https://r.example/caf\xc3\xa9",
  };
  for (const std::string& url : refused) {
    auto line = win::browserCommandLine(url);
    ASSERT_FALSE(line) << url;
    EXPECT_EQ(line.error().message(),
              "refusing to open " + core::quote(url) + ": it holds characters the command interpreter would act on");
  }
  for (const std::string url : {"file:///C:/Windows/system32/calc.exe", "ms-settings:", "httpx://a", ""}) {
    auto line = win::browserCommandLine(url);
    ASSERT_FALSE(line) << url;
    EXPECT_EQ(line.error().message(), "refusing to open " + core::quote(url) + ": not an http or https URL");
  }
}

// A stand-in cmd.exe in a folder.
void placeFakeCmd(const std::wstring& folder) {
  CreateDirectoryW(folder.c_str(), nullptr);
  ASSERT_TRUE(CopyFileW(test::win::siblingProgram(L"fake_cmd_win.exe").c_str(), (folder + L"\\cmd.exe").c_str(), FALSE))
      << GetLastError();
}

std::string readText(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(WindowsBrowser, CmdIsLookedForInTheAbsoluteFoldersOfThePathOnly) {
  TempFolder root;
  placeFakeCmd(root.sub(L"bin"));
  placeFakeCmd(root.sub(L"cwd"));
  placeFakeCmd(root.sub(L"cwd\\rel"));
  CreateDirectoryW(root.sub(L"empty").c_str(), nullptr);
  ScopedCurrentFolder inside(root.sub(L"cwd"));

  EXPECT_EQ(win::findCommandInterpreter(L".;rel;;" + root.sub(L"empty") + L";\"" + root.sub(L"bin") + L"\";"),
            root.sub(L"bin") + L"\\cmd.exe");
  EXPECT_EQ(win::findCommandInterpreter(root.sub(L"bin") + L"\\"), root.sub(L"bin") + L"\\cmd.exe");
  EXPECT_EQ(win::findCommandInterpreter(L".;rel;.\\;" + root.sub(L"empty")), std::nullopt);
  EXPECT_EQ(win::findCommandInterpreter(L""), std::nullopt);
}

TEST(WindowsBrowser, CmdRunsHiddenWithItsOutputOnOursAndNeverFromTheCurrentFolder) {
  TempFolder root;
  placeFakeCmd(root.sub(L"bin"));
  placeFakeCmd(root.sub(L"cwd"));
  const std::wstring log = root.sub(L"log.txt");
  ScopedVariable logVariable(L"VR_FAKE_CMD_LOG", log.c_str());
  ScopedCurrentFolder inside(root.sub(L"cwd"));

  // Our standard output for the time of the run: a pipe read afterwards.
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, FALSE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 65536));
  const HANDLE ourOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  core::Status opened;
  {
    ScopedVariable path(L"PATH", (L".;" + root.sub(L"bin")).c_str());
    SetStdHandle(STD_OUTPUT_HANDLE, writeEnd);
    opened = openBrowser("https://reg.example/device?a=1&b=2");
    SetStdHandle(STD_OUTPUT_HANDLE, ourOutput);
  }
  CloseHandle(writeEnd);
  std::string output;
  char buffer[256];
  DWORD n = 0;
  while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) output.append(buffer, n);
  CloseHandle(readEnd);

  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(output, "fake cmd was here\n");
  EXPECT_EQ(readText(log), "program=" + toUtf8(root.sub(L"bin\\cmd.exe")) +
                               "\nline=cmd /c start https://reg.example/device?a=1^&b=2\nwindow=hidden\n");

  // Only the current folder has a cmd.exe: nothing is run.
  DeleteFileW(log.c_str());
  {
    ScopedVariable path(L"PATH", L".;rel");
    auto st = openBrowser("https://reg.example/device");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "cmd: not found on the executable search path");
  }
  EXPECT_EQ(GetFileAttributesW(log.c_str()), INVALID_FILE_ATTRIBUTES) << readText(log);
}

TEST(WindowsBrowser, AFailureStatusOfCmdIsAnError) {
  TempFolder root;
  placeFakeCmd(root.sub(L"bin"));
  ScopedVariable path(L"PATH", root.sub(L"bin").c_str());
  ScopedVariable status(L"VR_FAKE_CMD_EXIT", L"3");
  auto st = openBrowser("https://reg.example/device");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "cmd exited with status 3");
  EXPECT_FALSE(openBrowser("file:///C:/x"));
}

}  // namespace
}  // namespace vr::platform
