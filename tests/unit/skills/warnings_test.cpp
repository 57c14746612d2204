#include <gtest/gtest.h>

#include "skills/progress.hpp"
#include "skills/render.hpp"
#include "skills/warnings.hpp"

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
  std::string w = nameRuleWarning("a\nb\x1b", cfg::SkillsMode::Codex);
  EXPECT_NE(w.find("skill \"a\\nb\\x1b\""), std::string::npos) << w;
  EXPECT_EQ(w.find('\n'), std::string::npos);
  EXPECT_EQ(w.find('\x1b'), std::string::npos);
  EXPECT_NE(caseCollisionWarning({"A", "a", "\xC3\x84"}, cfg::SkillsMode::Claude).find("skills \"A\", \"a\" and "),
            std::string::npos);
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
