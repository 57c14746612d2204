/*
 * Checks the show command, which loads the configuration from the registry folder under the home
 * folder and prints the skill settings as lines or as a JSON document. envWith builds an Env with
 * only output, home and loader set. showWith runs beforeReset, afterApply and run() in the command
 * line's order over a config.yaml the test wrote, so the real loader reads it. Hook failures come
 * back through `err` with nothing printed.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/show_command.hpp"
#include "support/testutil.hpp"

namespace vr::skills {
namespace {

using namespace vr::commands;  // the command records under test

// An Env with `home` as the home folder, `out` as standard output and `load`
// as the configuration loader.
commands::Env envWith(const std::string& home, core::Output& out, cfg::ConfigLoadFunc load) {
  commands::Env env;
  env.out = &out;
  env.homeDir = [home]() -> core::Result<std::string> { return home; };
  env.loadConfig = std::move(load);
  return env;
}

// Runs the hooks with `home` as the home folder and the real loader; the
// output of run() (or the hook error) is returned.
std::string showWith(const std::string& home, std::string* err = nullptr, bool json = false) {
  core::StringOutput out;
  const commands::Env env = envWith(home, out, cfg::load);
  ShowCommand cmd(env);
  // json is set between the two hooks, where parsed flags would be in place.
  EXPECT_TRUE(cmd.beforeReset().has_value());
  cmd.json = json;
  auto st = cmd.afterApply({});
  // On a hook failure run() is skipped, so the output stays empty.
  if (!st) {
    if (err) *err = st.error().message();
    return out.str();
  }
  EXPECT_EQ(cmd.registryDir, home + "/.velmor-registry");
  EXPECT_TRUE(cmd.run().has_value());
  return out.str();
}

// Skip IDs are trimmed and duplicates are dropped in first-seen order, so [' b ', a, b] prints b
// then a; a comma-separated string splits too. The override line appears only when it is true, and
// an unset mode prints "(not set)".
TEST(ShowCommand, PrintsTheThreeKindsOfLines) {
  struct Case {
    std::string name, config, want;
  };
  const std::vector<Case> cases = {
      {"only the base url", "registry:\n  base_url: https://reg\n", "Skill sync mode: (not set)\n"},
      {"everything",
       "registry:\n  base_url: https://reg\nlocal:\n  skills:\n    mode: codex\n    link:\n      override: true\n"
       "    skip_ids: [' b ', a, b]\n",
       "Skill sync mode: codex\nlocal.skills.link.override: true\nSkip IDs:\n  - b\n  - a\n"},
      {"override off is not shown",
       "registry:\n  base_url: https://reg\nlocal:\n  skills:\n    mode: claude\n    link:\n      override: false\n",
       "Skill sync mode: claude\n"},
      {"skip ids without override", "registry:\n  base_url: https://reg\nlocal:\n  skills:\n    skip_ids: x,y\n",
       "Skill sync mode: (not set)\nSkip IDs:\n  - x\n  - y\n"},
  };
  for (const auto& c : cases) {
    test::TempDir home;
    test::writeFile(home.sub(".velmor-registry/config.yaml"), c.config);
    EXPECT_EQ(showWith(home.path()), c.want) << c.name;
  }
}

// The document always has all three members: a null mode when unset, linkOverride false and an
// empty skipIds array.
TEST(ShowCommand, JsonDocumentHoldsTheSameSettings) {
  struct Case {
    std::string name, config;
    nlohmann::json want;
  };
  const std::vector<Case> cases = {
      {"only the base url",
       "registry:\n  base_url: https://reg\n",
       {{"mode", nullptr}, {"linkOverride", false}, {"skipIds", nlohmann::json::array()}}},
      {"everything",
       "registry:\n  base_url: https://reg\nlocal:\n  skills:\n    mode: codex\n    link:\n      override: true\n"
       "    skip_ids: [' b ', a, b]\n",
       {{"mode", "codex"}, {"linkOverride", true}, {"skipIds", {"b", "a"}}}},
  };
  for (const auto& c : cases) {
    test::TempDir home;
    test::writeFile(home.sub(".velmor-registry/config.yaml"), c.config);
    std::string out = showWith(home.path(), nullptr, true);
    // Parsing without exceptions turns bad output into a discarded value, which fails the
    // comparison instead of throwing.
    EXPECT_EQ(nlohmann::json::parse(out, nullptr, false), c.want) << c.name << ": " << out;
  }
}

TEST(ShowCommand, LoadFailuresComeFromTheHookAndPrintNothing) {
  test::TempDir home;
  std::string err;
  EXPECT_EQ(showWith(home.path(), &err), "");
  EXPECT_EQ(err, "failed to load config options: neither config.yaml nor config.yml exists in the " +
                     home.sub(".velmor-registry") + " folder");

  test::writeFile(home.sub(".velmor-registry/config.yaml"),
                  "registry:\n  base_url: https://reg\nlocal:\n  skills:\n    mode: Claude\n");
  err.clear();
  EXPECT_EQ(showWith(home.path(), &err), "");
  EXPECT_EQ(err, "failed to load config options: invalid local.skills.mode in " +
                     home.sub(".velmor-registry/config.yaml") +
                     ": must be one of claude, codex, copilot, got \"Claude\"");
}

// The loader is asked for the registry folder under the given home; that folder need not exist,
// since nothing reads the disk.
TEST(ShowCommand, UsesTheLoaderItIsGiven) {
  core::StringOutput out;
  std::string askedFor;
  const commands::Env env = envWith("/nowhere", out, [&](const std::string& dir) -> core::Result<cfg::Config> {
    askedFor = dir;
    cfg::Config c;
    c.local.skills.mode = cfg::SkillsMode::Copilot;
    c.local.skills.link.override = true;
    return c;
  });
  ShowCommand cmd(env);
  ASSERT_TRUE(cmd.beforeReset().has_value());
  ASSERT_TRUE(cmd.afterApply({}).has_value());
  EXPECT_EQ(askedFor, "/nowhere/.velmor-registry");
  ASSERT_TRUE(cmd.run().has_value());
  EXPECT_EQ(out.str(), "Skill sync mode: copilot\nlocal.skills.link.override: true\n");
}

// The home lookup runs in beforeReset, so its failure comes back wrapped before any flag is
// applied.
TEST(ShowCommand, AMissingHomeFolderFailsBeforeTheFlags) {
  core::StringOutput out;
  commands::Env env = envWith("", out, cfg::load);
  env.homeDir = []() -> core::Result<std::string> { return core::fail(core::Error("$HOME is not defined")); };
  ShowCommand cmd(env);
  auto st = cmd.beforeReset();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "could not locate user home directory: $HOME is not defined");
}

}  // namespace
}  // namespace vr::skills
