// The agent targets: the mode texts and their parsing, and one row per mode.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <fmt/format.h>

#include "cfg/config.hpp"
#include "core/strings.hpp"
#include "skills/agents.hpp"
#include "skills/plugin.hpp"
#include "skills/sync.hpp"
#include "skills/trash.hpp"
#include "skills/warnings.hpp"

namespace vr::skills {
namespace {

using cfg::SkillsMode;

// Counts the "{}" in a format text (and fails on any other brace).
size_t placeholders(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '{' && text[i] != '}') continue;
    EXPECT_TRUE(text.substr(i, 2) == "{}") << text;
    ++n;
    ++i;
  }
  return n;
}

struct ParseCase {
  std::string text;
  std::optional<SkillsMode> want;
};

TEST(SkillsModeText, OnlyTheExactTextsAreModes) {
  const ParseCase cases[] = {
      {"claude", SkillsMode::Claude}, {"codex", SkillsMode::Codex},  {"copilot", SkillsMode::Copilot},
      {"Claude", std::nullopt},       {"CODEX", std::nullopt},       {" codex", std::nullopt},
      {"codex ", std::nullopt},       {"co\tdex", std::nullopt},     {std::string("claude\0", 7), std::nullopt},
      {"copilot-", std::nullopt},     {"claudecodex", std::nullopt}, {"c", std::nullopt},
      {"1.50", std::nullopt},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(cfg::parseSkillsMode(c.text), c.want) << c.text;
    // The same acceptance on the command line and in the file.
    auto flag = resolveSkillsMode(c.text, std::nullopt);
    if (c.want) {
      ASSERT_TRUE(flag) << c.text;
      EXPECT_EQ(*flag, *c.want);
      EXPECT_EQ(cfg::modeText(*c.want), c.text);
      auto file = cfg::parseConfig("registry:\n  base_url: https://reg\nlocal:\n  skills:\n    mode: " + c.text + "\n",
                                   "/c.yaml");
      ASSERT_TRUE(file) << file.error().message();
      EXPECT_EQ(file->local.skills.mode, c.want);
    } else {
      ASSERT_FALSE(flag) << c.text;
      EXPECT_EQ(flag.error().message(),
                "invalid --mode " + core::quote(c.text) + ": must be one of claude, codex, copilot");
    }
  }
  // The empty text is no mode: the configured one applies, or none at all.
  EXPECT_EQ(cfg::parseSkillsMode(""), std::nullopt);
  EXPECT_EQ(resolveSkillsMode("", SkillsMode::Copilot), SkillsMode::Copilot);
  EXPECT_EQ(cfg::skillsModeList(), "claude, codex, copilot");
  EXPECT_EQ(cfg::skillsModeTexts(), (std::vector<std::string>{"claude", "codex", "copilot"}));
}

TEST(SkillsModeText, TheFileRefusesWhatTheFlagRefusesNamingTheText) {
  for (std::string text : {"Claude", "codex ", "copilot-", "claudecodex"}) {
    auto file = cfg::parseConfig("registry:\n  base_url: https://reg\nlocal:\n  skills:\n    mode: \"" + text + "\"\n",
                                 "/c.yaml");
    ASSERT_FALSE(file) << text;
    EXPECT_EQ(file.error().message(),
              "invalid local.skills.mode in /c.yaml: must be one of claude, codex, copilot, got " + core::quote(text));
  }
  auto none = cfg::parseConfig("registry:\n  base_url: https://reg\nlocal:\n  skills:\n    mode: \"\"\n", "/c.yaml");
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(none->local.skills.mode, std::nullopt);
}

struct RowCase {
  SkillsMode mode;
  std::string agentName;
  std::string syncRoot;    // for the project /p
  std::string destDir;     // for the project /p
  std::string linkFolder;  // for the home /h; "" when the agent has none
  bool plugin;
  bool shadow;
  bool sharedRoot;
  bool scopeLine;
  std::string firstTime;                   // the notice for the root /r
  std::string version;                     // the agent's version the measurements were made on
  std::vector<SkillsMode> projectReaders;  // the agents that read a project sync of the mode
};

const RowCase kRows[] = {
    {SkillsMode::Claude,
     "Claude Code",
     "/p/.claude/skills/velmor-registry",
     "/p/.claude/skills/velmor-registry/skills",
     "",
     true,
     true,
     false,
     false,
     "First time skill sync. The /r plugin is created.",
     "2.1.348",
     {SkillsMode::Claude, SkillsMode::Copilot}},
    {SkillsMode::Codex,
     "Codex",
     "/p/.agents/skills",
     "/p/.agents/skills",
     "/h/.codex/skills",
     false,
     false,
     true,
     true,
     "First time skill sync into /r.",
     "0.177.3",
     {SkillsMode::Codex, SkillsMode::Copilot}},
    {SkillsMode::Copilot,
     "GitHub Copilot CLI",
     "/p/.github/skills",
     "/p/.github/skills",
     "/h/.copilot/skills",
     false,
     false,
     true,
     true,
     "First time skill sync into /r.",
     "1.0.102",
     {SkillsMode::Copilot}},
};

TEST(AgentTargets, OneRowPerModeInTheOrderOfTheModes) {
  ASSERT_EQ(agentTargets().size(), cfg::kSkillsModes.size());
  ASSERT_EQ(std::size(kRows), cfg::kSkillsModes.size());
  for (size_t i = 0; i < cfg::kSkillsModes.size(); ++i) {
    EXPECT_EQ(agentTargets()[i].mode, cfg::kSkillsModes[i].mode);
    EXPECT_EQ(&agentTarget(cfg::kSkillsModes[i].mode), &agentTargets()[i]);
    EXPECT_EQ(kRows[i].mode, cfg::kSkillsModes[i].mode);
  }
}

TEST(AgentTargets, EachRowHoldsItsAgentsFoldersAndTexts) {
  std::set<std::string_view> wrappers;
  for (const RowCase& c : kRows) {
    std::string text(cfg::modeText(c.mode));
    SCOPED_TRACE(text);
    const AgentTarget& agent = agentTarget(c.mode);
    EXPECT_EQ(agent.agentName, c.agentName);
    Destinations d = destinationsForMode(c.mode, "/p");
    EXPECT_EQ(d.syncRoot, c.syncRoot);
    EXPECT_EQ(d.destDir, c.destDir);
    auto links = userScopeSkillsDir("/h", c.mode);
    EXPECT_EQ(agent.hasPersonalScope(), !c.linkFolder.empty());
    if (c.linkFolder.empty()) {
      ASSERT_FALSE(links);
      EXPECT_EQ(links.error().message(), "personal skill links are not supported in \"" + text + "\" mode");
    } else {
      ASSERT_TRUE(links) << links.error().message();
      EXPECT_EQ(*links, c.linkFolder);
    }
    EXPECT_EQ(agent.plugin, c.plugin);
    EXPECT_EQ(agent.personalShadowsProject, c.shadow);
    EXPECT_EQ(agent.sharedProjectRoot, c.sharedRoot);
    EXPECT_EQ(agent.scopeLine, c.scopeLine);
    ASSERT_EQ(placeholders(agent.firstTimeNotice), 1u);
    EXPECT_EQ(fmt::format(fmt::runtime(agent.firstTimeNotice), "/r"), c.firstTime);

    // The wrapper is the agent's own: it runs the sync in this mode.
    std::string_view wrapper = syncSkillsWrapperText(c.mode);
    EXPECT_EQ(wrapper, *agent.wrapperText);
    EXPECT_NE(wrapper.find("velmor-registry skills sync --mode " + text + " $path"), std::string_view::npos);
    EXPECT_TRUE(wrappers.insert(wrapper).second) << "two modes share a wrapper text";

    // Each agent has its column of measurements: it alone reads its own
    // project folder among the agents that do not read every folder.
    const MeasuredAgent& measured = measuredAgent(c.mode);
    EXPECT_EQ(measured.mode, c.mode);
    EXPECT_EQ(measured.version, c.version);
    EXPECT_EQ(readingAgents(c.mode, false), std::vector<SkillsMode>{c.mode});
    EXPECT_EQ(readingAgents(c.mode, true), c.projectReaders);

    // Trash folders of a run in this mode are recognised as ours.
    EXPECT_TRUE(trashFolderTime(trashFolderName(TrashClock::time_point{}, text, "project")));
  }
}

TEST(AgentTargets, TrashNamesNeedAModeFollowedByAHyphen) {
  for (std::string_view bad :
       {"20261216T203005Z-claudex-project", "20261216T203005Z-codexproject", "20261216T203005Z-Codex-project"})
    EXPECT_FALSE(trashFolderTime(bad)) << bad;
}

}  // namespace
}  // namespace vr::skills
