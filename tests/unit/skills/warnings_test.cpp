#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "skills/plugin.hpp"
#include "skills/progress.hpp"
#include "skills/render.hpp"
#include "skills/warnings.hpp"
#include "support/testutil.hpp"

namespace vr::skills {
namespace {

TEST(SkillWarnings, NamingRuleAndSuggestedName) {
  struct Case {
    std::string name;
    bool follows;
    std::string suggested;
  };
  const std::vector<Case> cases = {
      {"code-review", true, "code-review"},
      {"a", true, "a"},
      {"v2-api-9", true, "v2-api-9"},
      {std::string(64, 'a'), true, std::string(64, 'a')},
      {std::string(65, 'a'), false, std::string(64, 'a')},
      {"", false, ""},
      {"Has Space", false, "has-space"},
      {"Deploy", false, "deploy"},
      {"-lead", false, "lead"},
      {"trail-", false, "trail"},
      {"double--hyphen", false, "double-hyphen"},
      {"under_score", false, "under-score"},
      {"dot.name", false, "dot-name"},
      {"caf\xC3\xA9", false, "caf"},
      {"\xC3\xA9t\xC3\xA9", false, "t"},
      {"\xE2\x9C\x93", false, ""},
      {std::string(63, 'a') + " b", false, std::string(63, 'a')},  // no hyphen left at the cut
  };
  for (const Case& c : cases) {
    EXPECT_EQ(followsNameRule(c.name), c.follows) << c.name;
    EXPECT_EQ(suggestedName(c.name), c.suggested) << c.name;
    if (!c.suggested.empty()) {
      EXPECT_TRUE(followsNameRule(c.suggested)) << c.suggested;
    }
  }
}

TEST(SkillWarnings, LengthIsCountedAsTheAgentsCountIt) {
  EXPECT_EQ(agentTextLength(""), 0u);
  EXPECT_EQ(agentTextLength("abc"), 3u);
  EXPECT_EQ(agentTextLength("caf\xC3\xA9"), 4u);       // two bytes, one unit
  EXPECT_EQ(agentTextLength("\xE2\x9C\x93"), 1u);      // three bytes, one unit
  EXPECT_EQ(agentTextLength("\xF0\x9F\x98\x80"), 2u);  // beyond U+FFFF: a surrogate pair
  EXPECT_EQ(agentTextLength("a\xFF"
                            "b"),
            3u);  // an invalid byte counts once
}

TEST(SkillWarnings, DescriptionCheckUsesTheDescriptionSkillMdCarries) {
  DescriptionCheck check;
  Content fromContent;
  fromContent.description = "  " + std::string(1025, 'x') + "\n";  // trimmed, as rendered
  check.note("long", fromContent);
  Content atLimit;
  atLimit.description = std::string(1024, 'x') + "   ";
  check.note("limit", atLimit);
  Content fromBody;
  fromBody.body = "---\ndescription: " + std::string(2000, 'y') + "\n---\n# body\n";
  check.note("body", fromBody);
  Content contentWins;  // the content's own description is what SKILL.md carries
  contentWins.description = "short";
  contentWins.body = fromBody.body;
  check.note("short", contentWins);

  EXPECT_EQ(check.lengthOf("long"), 1025u);
  EXPECT_EQ(check.lengthOf("limit"), 0u);
  EXPECT_EQ(check.lengthOf("body"), 2000u);
  EXPECT_EQ(check.lengthOf("short"), 0u);
  EXPECT_EQ(check.lengthOf("never-noted"), 0u);
  EXPECT_EQ(resolvedDescription(contentWins), "short");
}

TEST(SkillWarnings, CaseCollisionsFoldCaseAsFileSystemsDo) {
  EXPECT_TRUE(caseCollisions({"alpha", "beta", "alpha"}).empty());  // one name twice is no clash
  EXPECT_EQ(caseCollisions({"deploy", "beta", "Deploy", "DEPLOY", "Beta", "other"}),
            (std::vector<std::vector<std::string>>{{"Beta", "beta"}, {"DEPLOY", "Deploy", "deploy"}}));
  // Unicode case and composed/decomposed forms.
  EXPECT_EQ(caseCollisions({"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"}).size(), 1u);
  EXPECT_EQ(caseCollisions({"e\xCC\x81", "\xC3\xA9"}).size(), 1u);
  EXPECT_EQ(caseCollisions({"stra\xC3\x9F"
                            "e",
                            "STRASSE"})
                .size(),
            1u);
}

TEST(SkillWarnings, TextsQuoteNamesAndEscapeControlCharacters) {
  const std::vector<cfg::SkillsMode> codex{cfg::SkillsMode::Codex};
  std::string w = nameRuleWarning("a\nb\x1b", codex, "a-b").text;
  EXPECT_NE(w.find("skill \"a\\nb\\x1b\""), std::string::npos) << w;
  EXPECT_EQ(w.find('\n'), std::string::npos);
  EXPECT_EQ(w.find('\x1b'), std::string::npos);
  NameClash clash;
  clash.names = {"A", "a", "\xC3\x84"};
  clash.byCase = true;
  EXPECT_NE(nameClashWarning(clash, codex, NameSuggestions({}, {})).text.find("skills \"A\", \"a\" and "),
            std::string::npos);
}

// What each agent does with each kind of name, as measured (the rows of the
// measurements, and names that have several of their traits).
TEST(SkillWarnings, NameHandlingFollowsTheMeasuredRows) {
  using enum Handling;
  struct Expect {
    Handling handling;
    std::string shownOrWords;  // the name shown (Loads, Renames) or the agent's words (Refuses)
  };
  struct Case {
    std::string name;
    Expect claude, codex, copilot;
  };
  const std::string a65(65, 'a');
  const std::vector<Case> cases = {
      {"code-review", {Loads, "code-review"}, {Loads, "code-review"}, {Loads, "code-review"}},
      {"Bad_Name", {Loads, "Bad_Name"}, {Loads, "Bad_Name"}, {Loads, "Bad_Name"}},
      {"UpperCase", {Loads, "UpperCase"}, {Loads, "UpperCase"}, {Loads, "UpperCase"}},
      {"trail-", {Loads, "trail-"}, {Loads, "trail-"}, {Loads, "trail-"}},
      {"double--hyphen", {Loads, "double--hyphen"}, {Loads, "double--hyphen"}, {Loads, "double--hyphen"}},
      {"has space", {Renames, "has-space"}, {Loads, "has space"}, {Renames, "has-space"}},
      {"two words", {Renames, "two-words"}, {Loads, "two words"}, {Renames, "two-words"}},
      {"-lead", {Loads, "-lead"}, {Loads, "-lead"}, {Refuses, "must start with an ASCII letter or number"}},
      {"caf\xC3\xA9", {Renames, "caf-"}, {Loads, "caf\xC3\xA9"}, {Refuses, ""}},
      {a65, {Loads, a65}, {Refuses, "exceeds maximum length of 64"}, {Refuses, "at most 64 characters"}},
      // Several traits: a refusal wins, the renames add up, one character
      // beyond ASCII (of any length in bytes) is one hyphen.
      {"-has space",
       {Renames, "-has-space"},
       {Loads, "-has space"},
       {Refuses, "must start with an ASCII letter or number"}},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", {Renames, "caf---"}, {Loads, "caf\xC3\xA9 \xF0\x9F\x98\x80"}, {Refuses, ""}},
      {std::string(63, 'a') + " b",
       {Renames, std::string(63, 'a') + "-b"},
       {Refuses, "exceeds maximum length of 64"},
       {Refuses, "at most 64 characters"}},
  };
  for (const Case& c : cases) {
    for (auto [mode, want] : {std::pair{cfg::SkillsMode::Claude, c.claude}, std::pair{cfg::SkillsMode::Codex, c.codex},
                              std::pair{cfg::SkillsMode::Copilot, c.copilot}}) {
      SCOPED_TRACE(c.name + " / " + std::string(cfg::modeText(mode)));
      NameHandling h = nameHandling(c.name, mode);
      EXPECT_EQ(h.handling, want.handling);
      if (want.handling == Refuses) {
        EXPECT_EQ(h.words, want.shownOrWords);
      } else {
        EXPECT_EQ(h.shown, want.shownOrWords);
      }
    }
  }
}

TEST(SkillWarnings, ClashesAreTheNamesAnAgentOrAFileSystemMakesEqual) {
  using cfg::SkillsMode;
  const std::vector<SkillsMode> claudeProject{SkillsMode::Claude, SkillsMode::Copilot};
  const std::vector<SkillsMode> codexPersonal{SkillsMode::Codex};
  const std::string cafe = "caf\xC3\xA9", cafe2 = "caf\xC3\xAB";

  // Spaces to hyphens: Claude Code and Copilot both, Codex neither.
  auto clashes = nameClashes({"alpha", "has space", "has-space"}, claudeProject);
  ASSERT_EQ(clashes.size(), 1u);
  EXPECT_EQ(clashes[0].names, (std::vector<std::string>{"has space", "has-space"}));
  EXPECT_FALSE(clashes[0].byCase);
  EXPECT_EQ(clashes[0].shownAs, (std::vector<std::pair<SkillsMode, std::string>>{{SkillsMode::Claude, "has-space"},
                                                                                 {SkillsMode::Copilot, "has-space"}}));
  EXPECT_TRUE(nameClashes({"has space", "has-space"}, codexPersonal).empty());

  // Beyond ASCII to hyphens: Claude Code alone; Copilot refuses both, so
  // they cannot meet there.
  clashes = nameClashes({"caf-", cafe, cafe2}, claudeProject);
  ASSERT_EQ(clashes.size(), 1u);
  EXPECT_EQ(clashes[0].names, (std::vector<std::string>{"caf-", cafe, cafe2}));
  EXPECT_EQ(clashes[0].shownAs, (std::vector<std::pair<SkillsMode, std::string>>{{SkillsMode::Claude, "caf-"}}));

  // Letter case, for every agent; a group that both make equal is one clash.
  clashes = nameClashes({"Deploy", "deploy", "\xC3\xA9", "\xC3\x89"}, claudeProject);
  ASSERT_EQ(clashes.size(), 2u);
  EXPECT_EQ(clashes[0].names, (std::vector<std::string>{"Deploy", "deploy"}));
  EXPECT_TRUE(clashes[0].byCase);
  EXPECT_TRUE(clashes[0].shownAs.empty());
  EXPECT_EQ(clashes[1].names, (std::vector<std::string>{"\xC3\x89", "\xC3\xA9"}));
  EXPECT_TRUE(clashes[1].byCase);
  EXPECT_EQ(clashes[1].shownAs, (std::vector<std::pair<SkillsMode, std::string>>{{SkillsMode::Claude, "-"}}));

  // Names that stay apart.
  EXPECT_TRUE(nameClashes({"has space", "has_space", "hasspace", "-lead", "lead"}, claudeProject).empty());
}

TEST(SkillWarnings, SuggestionsFollowTheRuleAndTakeNoNameOfTheSync) {
  struct Case {
    std::vector<std::string> names;  // every name of the sync
    std::map<std::string, std::string> want;
  };
  const std::string a70(70, 'a');
  const std::vector<Case> cases = {
      {{"Has Space"}, {{"Has Space", "has-space"}}},
      {{"has space", "has-space"}, {{"has space", "has-space-2"}}},
      {{"Deploy", "deploy"}, {{"Deploy", "deploy-2"}}},
      // Two off the rule never get the same name, nor one that folds to the other.
      {{"DEPLOY", "Deploy"}, {{"DEPLOY", "deploy-2"}, {"Deploy", "deploy-3"}}},
      // Not a name an agent shows for another skill ("Has Space" is shown as
      // "Has-Space" by Claude Code and Copilot, which folds to "has-space").
      {{"HAS-SPACE", "Has Space"}, {{"HAS-SPACE", "has-space-2"}, {"Has Space", "has-space-3"}}},
      {{"sync skills", "sync-skills"}, {{"sync skills", "sync-skills-2"}}},
      {{a70, std::string(64, 'a')}, {{a70, std::string(62, 'a') + "-2"}}},
      {{"caf-", "caf\xC3\xA9"}, {{"caf-", "caf"}, {"caf\xC3\xA9", "caf-2"}}},
      {{"\xE2\x9C\x93"}, {{"\xE2\x9C\x93", ""}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names = c.names, offRule;
    std::sort(names.begin(), names.end());
    for (const std::string& n : names)
      if (!followsNameRule(n)) offRule.push_back(n);
    NameSuggestions suggestions(names, offRule);
    for (const auto& [name, want] : c.want) {
      EXPECT_EQ(suggestions[name], want) << name;
      if (!want.empty()) {
        EXPECT_TRUE(followsNameRule(want)) << want;
      }
    }
  }
}

// Claude Code shadows the project plugin by the name in plugin.json, whatever
// the folder is called; nothing else counts.
TEST(SkillWarnings, PluginsNamedLikeOursAreFoundByTheirManifest) {
  test::TempDir home;
  const std::string skills = home.sub(".claude/skills");
  const std::string ours = R"({"name": "velmor-registry", "description": "x"})";
  auto plugin = [&](const std::string& folder, const std::string& manifest) {
    test::writeFile(skills + "/" + folder + "/.claude-plugin/plugin.json", manifest);
  };
  plugin("vr-old", ours);
  plugin("velmor-registry", ours);
  plugin("my-tools", R"({"name": "my-tools"})");
  plugin("not-json", "{\"name\": \"velmor-registry\"");
  plugin("name-not-text", R"({"name": ["velmor-registry"]})");
  plugin("too-big", R"({"name": "velmor-registry", "pad": ")" + std::string(kMaxPluginManifestBytes, ' ') + "\"}");
  test::writeFile(skills + "/empty/.keep", "");
  test::writeFile(skills + "/a-file", ours);
  // Links the program did not make are not followed: a linked folder, a
  // linked .claude-plugin, a linked plugin.json.
  test::writeFile(home.sub("elsewhere/.claude-plugin/plugin.json"), ours);
  std::filesystem::create_directory_symlink(home.sub("elsewhere"), skills + "/linked");
  std::filesystem::create_directories(skills + "/linked-dir");
  std::filesystem::create_directory_symlink(home.sub("elsewhere/.claude-plugin"),
                                            skills + "/linked-dir/.claude-plugin");
  std::filesystem::create_directories(skills + "/linked-file/.claude-plugin");
  std::filesystem::create_symlink(home.sub("elsewhere/.claude-plugin/plugin.json"),
                                  skills + "/linked-file/.claude-plugin/plugin.json");

  EXPECT_EQ(pluginsNamed(skills, "velmor-registry", home.sub("project/.claude/skills/velmor-registry")),
            (std::vector<std::string>{skills + "/velmor-registry", skills + "/vr-old"}));
  // The sync root itself (the home folder as the project) is no shadow.
  EXPECT_EQ(pluginsNamed(skills, "velmor-registry", skills + "/velmor-registry"),
            std::vector<std::string>{skills + "/vr-old"});
  EXPECT_TRUE(pluginsNamed(home.sub("missing"), "velmor-registry", "").empty());

  // The personal sync root may be a link of the user's, and is followed.
  std::filesystem::remove_all(skills + "/velmor-registry");
  std::filesystem::create_directory_symlink(home.sub("elsewhere"), skills + "/velmor-registry");
  EXPECT_EQ(pluginsNamed(skills, "velmor-registry", ""),
            (std::vector<std::string>{skills + "/velmor-registry", skills + "/vr-old"}));
}

TEST(FetchProgressLine, ShownOnlyOnATerminalForMoreThanAHandful) {
  struct Case {
    bool terminal;
    size_t total;
    bool shown;
  };
  for (const Case& c : std::vector<Case>{{true, 6, true}, {true, 5, false}, {false, 40, false}, {true, 0, false}}) {
    core::StringOutput out;
    {
      FetchProgress p(out, c.terminal, c.total);
      EXPECT_EQ(p.enabled(), c.shown);
      for (size_t i = 0; i < c.total; ++i) p.tick();
    }
    if (!c.shown) {
      EXPECT_EQ(out.str(), "") << c.total;
      continue;
    }
    std::string expected = "\rFetching skills 0/6";
    for (int i = 1; i <= 6; ++i) expected += "\rFetching skills " + std::to_string(i) + "/6";
    EXPECT_EQ(out.str(), expected + "\r\x1b[K");  // cleared when it goes away
  }
}

}  // namespace
}  // namespace vr::skills
