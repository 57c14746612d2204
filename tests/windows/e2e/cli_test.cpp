// velmor-registry.exe under Wine: the version, every help text, `configure`
// through standard input and `skills show`, each compared with what the
// Linux build of the same sources writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windows/e2e/wine_support.hpp"

namespace vr::test::wine {
namespace {

using ::testing::HasSubstr;

// The same bytes on standard output and error, and the same exit status.
void expectSameRun(const RunResult& windows, const RunResult& linux, const std::string& what) {
  EXPECT_EQ(windows.exitCode, linux.exitCode) << what;
  EXPECT_EQ(windows.out, linux.out) << what;
  EXPECT_EQ(windows.err, linux.err) << what;
}

TEST(WineCli, VersionAndEveryHelpAreTheLinuxTexts) {
  Home home;
  TempDir linuxHome;
  const std::vector<std::vector<std::string>> runs = {
      {"-v"},
      {"--version"},
      {"--help"},
      {"-h"},
      {},
      {"skills", "--help"},
      {"skills", "sync", "--help"},
      {"skills", "show", "--help"},
      {"configure", "--help"},
      {"update", "--help"},
      {"auth", "--help"},
      {"auth", "login", "--help"},
      {"auth", "status", "--help"},
      {"auth", "logout", "--help"},
      {"completion", "--help"},
      {"completion", "bash", "--help"},
      {"nonsense"},
      {"auth", "nonsense"},
      {"skills", "sync", "--bogus"},
  };
  for (const auto& args : runs) {
    std::string what = "velmor-registry";
    for (const auto& a : args) what += " " + a;
    RunResult windows = runExe(args);
    RunResult linux = runLinux(linuxHome.path(), args);
    EXPECT_FALSE(windows.out.empty() && windows.err.empty()) << what;
    expectSameRun(windows, linux, what);
  }
}

TEST(WineCli, VersionIsTheBuildsOwn) {
  RunResult r = runExe({"-v"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out, ::testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+.*\n"));
}

// The completion scripts are written whole, line feeds unchanged.
TEST(WineCli, CompletionScriptsAreTheLinuxBytes) {
  TempDir linuxHome;
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    RunResult windows = runExe({"completion", shell});
    RunResult linux = runLinux(linuxHome.path(), {"completion", shell});
    EXPECT_EQ(windows.exitCode, 0) << shell << ": " << windows.err;
    EXPECT_GT(windows.out.size(), 100u) << shell;
    EXPECT_EQ(windows.out.find('\r'), std::string::npos) << shell;
    expectSameRun(windows, linux, shell);
  }
}

// configure reads its answers from standard input (a pipe: no console) and
// writes %USERPROFILE%\.velmor-registry\config.yaml.
TEST(WineCli, ConfigureThroughStandardInput) {
  Home home;
  TempDir linuxHome;
  RunOptions input;
  input.stdinData = "reg.example.com\n2\n";
  RunResult windows = runExe({"configure"}, input);
  RunResult linux = runLinux(linuxHome.path(), {"configure"}, input);
  ASSERT_EQ(windows.exitCode, 0) << windows.err;
  EXPECT_EQ(windows.err, linux.err);
  const std::string config = readFile(home.sub(".velmor-registry/config.yaml"));
  EXPECT_THAT(config, HasSubstr("base_url: https://reg.example.com\n"));
  EXPECT_EQ(config, readFile(linuxHome.sub(".velmor-registry/config.yaml")));

  // Answers that end with a carriage return, as Windows tools write them.
  input.stdinData = "http://localhost:8080\r\n3\r\n";
  windows = runExe({"configure"}, input);
  ASSERT_EQ(windows.exitCode, 0) << windows.err;
  EXPECT_THAT(readFile(home.sub(".velmor-registry/config.yaml")), HasSubstr("base_url: http://localhost:8080\n"));

  // Input that ends early changes nothing.
  input.stdinData = "https://other.example\n";
  const std::string before = readFile(home.sub(".velmor-registry/config.yaml"));
  windows = runExe({"configure"}, input);
  EXPECT_EQ(windows.exitCode, 1);
  EXPECT_THAT(windows.err, HasSubstr("Skills sync mode was left unconfigured"));
  EXPECT_EQ(readFile(home.sub(".velmor-registry/config.yaml")), before);
}

TEST(WineCli, SkillsShowIsTheLinuxText) {
  Home home;
  TempDir linuxHome;
  const std::string config =
      "registry:\n  base_url: https://reg.example.com\nlocal:\n  skills:\n    mode: codex\n    skip_ids: [a, b]\n";
  writeFile(home.sub(".velmor-registry/config.yaml"), config);
  writeFile(linuxHome.sub(".velmor-registry/config.yaml"), config);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"skills", "show"}, std::vector<std::string>{"skills", "show", "--json"}}) {
    RunResult windows = runExe(args);
    ASSERT_EQ(windows.exitCode, 0) << windows.err;
    EXPECT_THAT(windows.out, HasSubstr("codex"));
    expectSameRun(windows, runLinux(linuxHome.path(), args), args.back());
  }
}

}  // namespace
}  // namespace vr::test::wine
