// `configure` through the built program: answers come on standard input,
// prompts and confirmations go to standard output.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/testutil.hpp"

namespace vr::test {
namespace {

using ::testing::StartsWith;

const std::string kModePrompt = "Skills sync mode:\n  1) claude\n  2) codex\n  3) copilot\nChoose [1-3]: ";

std::string configPath(const TempDir& home) { return home.sub(".velmor-registry/config.yaml"); }

RunOptions withInput(const std::string& input) {
  RunOptions opts;
  opts.stdinData = input;
  opts.timeout = std::chrono::milliseconds(20000);
  return opts;
}

TEST(ConfigureDialogue, FirstRunDialogueCreatesTheFile) {
  TempDir home;
  auto r = runVr(home.path(), {"configure"}, withInput("reg.example.com\n2\n"));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Registry base URL: " + kModePrompt + "✓ Configuration saved to " + configPath(home) + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(configPath(home)),
            "registry:\n    base_url: https://reg.example.com\nlocal:\n    skills:\n        mode: codex\n");
  struct stat st{};
  ASSERT_EQ(::stat(configPath(home).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The file it wrote loads.
  auto show = runVr(home.path(), {"skills", "show"});
  EXPECT_EQ(show.exitCode, 0) << show.err;
  EXPECT_EQ(show.out, "Skill sync mode: codex\n");
}

TEST(ConfigureDialogue, SecondRunShowsCurrentValuesAndKeepsComments) {
  TempDir home;
  writeFile(configPath(home),
            "# team settings\n"
            "registry:\n"
            "  base_url: 'https://old.example.com'   # staging\n"
            "  auth_base_url: https://auth.example.com\n"
            "local:\n"
            "  skills:\n"
            "    mode: claude\n"
            "    skip_ids: [a]\n"
            "owner: someone # unknown to the program\n");
  auto r = runVr(home.path(), {"configure"}, withInput("\n9\n3\n"));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Registry base URL [https://old.example.com]: Skills sync mode:\n  1) claude\n  2) codex\n  3) copilot\n"
            "Choose [1-3, current: claude]: enter a number between 1 and 3\n"
            "Skills sync mode:\n  1) claude\n  2) codex\n  3) copilot\n"
            "Choose [1-3, current: claude]: ✓ Configuration saved to " +
                configPath(home) + "\n");
  EXPECT_EQ(readFile(configPath(home)),
            "# team settings\n"
            "registry:\n"
            "    base_url: 'https://old.example.com' # staging\n"
            "    auth_base_url: https://auth.example.com\n"
            "local:\n"
            "    skills:\n"
            "        mode: copilot\n"
            "        skip_ids: [a]\n"
            "owner: someone # unknown to the program\n");
}

TEST(ConfigureDialogue, InvalidFileStopsBeforeAnyQuestionAndStaysAsItWas) {
  TempDir home;
  const std::string before = "# mine\r\nregistry:\n  base_url: [https://reg\n\tbroken: {\n";
  writeFile(configPath(home), before);
  auto r = runVr(home.path(), {"configure"}, withInput("https://new\n1\n"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("velmor-registry: error: failed to read configuration: failed to parse config file at " +
                                configPath(home) + ": "));
  EXPECT_EQ(readFile(configPath(home)), before);
}

TEST(ConfigureDialogue, InputEndingEarlyLeavesTheFileUnchanged) {
  TempDir home;
  const std::string before = "registry:\n  base_url: https://reg\n";
  writeFile(configPath(home), before);
  auto r = runVr(home.path(), {"configure"}, withInput("https://new.example.com\n"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Registry base URL [https://reg]: " + kModePrompt);
  EXPECT_EQ(r.err,
            "velmor-registry: error: Skills sync mode was left unconfigured: input ended before a valid value was "
            "provided\n");
  EXPECT_EQ(readFile(configPath(home)), before);

  // Without a file nothing is created.
  TempDir fresh;
  auto none = runVr(fresh.path(), {"configure"}, withInput(""));
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.err,
            "velmor-registry: error: Registry base URL was left unconfigured: input ended before a valid value was "
            "provided\n");
  struct stat st{};
  EXPECT_NE(::stat(fresh.sub(".velmor-registry").c_str(), &st), 0);
}

}  // namespace
}  // namespace vr::test
