// Loading the configuration through the built program: `skills show` prints
// the settings, and every load failure ends in the help, an empty line and
// the error line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/testutil.hpp"

namespace vr::test {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

// The first line of the help that precedes the error line whenever loading fails.
const std::string kShowUsage = "Usage: velmor-registry skills show [flags]\n";
const std::string kLoadError = "velmor-registry: error: failed to load config options: ";

std::string configPath(const TempDir& home) { return home.sub(".velmor-registry/config.yaml"); }

// The second case shows skip_ids trimmed, with the repeated "b" dropped and first-seen order kept.
// The link override is printed under its full key path. The third case shows keys matched
// regardless of case and a comma-separated string split into a list.
TEST(SkillsShow, PrintsTheLocalSettings) {
  struct Case {
    std::string name, config, want;
  };
  const std::vector<Case> cases = {
      {"only the base url", "registry:\n  base_url: https://reg.example.com/\n", "Skill sync mode: (not set)\n"},
      {"all three kinds of lines",
       "registry:\n  base_url: https://reg.example.com\nlocal:\n  skills:\n    mode: codex\n    link:\n"
       "      override: true\n    skip_ids:\n      - ' b '\n      - a\n      - b\n",
       "Skill sync mode: codex\nlocal.skills.link.override: true\nSkip IDs:\n  - b\n  - a\n"},
      {"mixed-case keys and a split list",
       "Registry:\n  Base_URL: http://localhost:8080\nLOCAL:\n  Skills:\n    MODE: copilot\n    Skip_Ids: x,y\n",
       "Skill sync mode: copilot\nSkip IDs:\n  - x\n  - y\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    writeFile(configPath(home), c.config);
    auto r = runVr(home.path(), {"skills", "show"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(r.err, "");
  }
}

// Only config.yml exists, and it's read instead of config.yaml.
TEST(SkillsShow, ReadsConfigYmlWhenThereIsNoConfigYaml) {
  TempDir home;
  writeFile(home.sub(".velmor-registry/config.yml"),
            "registry:\n  base_url: https://reg\nlocal:\n  skills:\n    mode: claude\n");
  auto r = runVr(home.path(), {"skills", "show"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Skill sync mode: claude\n");
}

// All cases share one home. "no file" has to run first, because every later case writes the file
// and leaves it there.
TEST(SkillsShow, LoadFailuresPrintHelpAndTheErrorLine) {
  struct Case {
    std::string name;
    std::string config;  // not written when it holds "<none>"
    std::string message;
    bool prefixOnly = false;
  };
  TempDir home;
  const std::string path = configPath(home);
  const std::vector<Case> cases = {
      {"no file", "<none>",
       "neither config.yaml nor config.yml exists in the " + home.sub(".velmor-registry") + " folder"},
      {"empty file", "", "invalid registry.base_url in " + path + ": URL must not be empty"},
      {"http for another host", "registry:\n  base_url: http://reg\n",
       "invalid registry.base_url in " + path +
           ": scheme must be https, or http for localhost/127.0.0.1, got \"http\""},
      {"mode with a capital", "registry:\n  base_url: https://reg\nlocal:\n  skills:\n    mode: Claude\n",
       "invalid local.skills.mode in " + path + ": must be one of claude, codex, copilot, got \"Claude\""},
      {"blank skip id", "registry:\n  base_url: https://reg\nlocal:\n  skills:\n    skip_ids: [a, '  ']\n",
       "invalid local.skills.skip_ids in " + path + ": entry 1 is empty"},
      {"quoted file_only", "registry:\n  base_url: https://reg\nlocal:\n  credentials:\n    file_only: \"true\"\n",
       "invalid local.credentials.file_only in " + path + ": must be a boolean"},
      {"wrong shape", "registry:\n  base_url: {a: b}\n", "failed to parse config file at " + path + ": ", true},
      {"not YAML", "registry: [\n", "failed to read config file at " + path + ": While parsing config: ", true},
      {"not UTF-8", "registry:\n  base_url: \xc3\x28\n",
       "failed to read config file at " + path + ": While parsing config: ", true},
      {"deeply nested", "a: " + std::string(50000, '{'),
       "failed to read config file at " + path + ": While parsing config: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each written config replaces the previous case's file.
    if (c.config != "<none>") writeFile(path, c.config);
    auto r = runVr(home.path(), {"skills", "show"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.out, StartsWith(kShowUsage));
    // The help is followed by an empty line before the error goes to standard error.
    EXPECT_THAT(r.out, EndsWith("\n\n"));
    EXPECT_EQ(r.out.find("Skill sync mode"), std::string::npos);
    // The parser's own text follows the prefix. The size check requires at least one character of
    // it besides the final newline.
    if (c.prefixOnly) {
      EXPECT_THAT(r.err, StartsWith(kLoadError + c.message));
      EXPECT_GT(r.err.size(), kLoadError.size() + c.message.size() + 1);
    } else {
      EXPECT_EQ(r.err, kLoadError + c.message + "\n");
    }
  }
}

TEST(SkillsShow, SkipIdAliasesThatExpandPastTheLimitFailTheLoad) {
  // 100 KB of text referenced 60 times: 6 MB once expanded, from a file of 100 KB.
  TempDir home;
  const std::string path = configPath(home);
  std::string refs;
  // Joins 60 references as "*big, *big, …". Each one stands for the 102400-character anchored
  // value.
  for (int i = 0; i < 60; ++i) refs += i ? ", *big" : "*big";
  const std::string config = "registry:\n  base_url: https://reg\nbig: &big " + std::string(100 * 1024, 'x') +
                             "\nlocal:\n  skills:\n    skip_ids: [" + refs + "]\n";
  writeFile(path, config);
  auto r = runVr(home.path(), {"skills", "show"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.out, StartsWith(kShowUsage));
  // The file may stand for its own size plus 1 MiB through aliases: the 12th
  // alias (column 82 of line 6) passes that.
  EXPECT_EQ(r.err, kLoadError + "failed to read config file at " + path +
                       ": While parsing config: alias expansion exceeds the limit of " +
                       std::to_string(config.size() + 1024 * 1024) + " bytes at line 6, column 82\n");
  // The failed load leaves the file as written.
  EXPECT_EQ(readFile(path), config);
}

}  // namespace
}  // namespace vr::test
