#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "skills/names.hpp"

namespace vr::skills {
namespace {

// Each listed name is judged once, as the listing arrives: a name unsafe as a
// path, or one this program keeps for itself in any case, stops the sync with
// the name and id shown escaped; every other name passes.
TEST(ListedNames, UnsafeAndReservedNamesAreRefusedWithTheirId) {
  const std::string unsafe = " has a name that is unsafe to use as a filesystem path or in the sync summary table";
  struct Case {
    std::string name;
    std::string id;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"alpha", "id-a", std::nullopt},
      {".hidden skill", "id-h", std::nullopt},
      {"Sync-Skill", "id-s", std::nullopt},
      {"a/b", "id-x", "remote skill a/b (id id-x)" + unsafe},
      {"x|y", "id-x", "remote skill x|y (id id-x)" + unsafe},
      {"..", "id-x", "remote skill .. (id id-x)" + unsafe},
      {"", "id-x", "remote skill  (id id-x)" + unsafe},
      {"esc\x1b[2J", "id\x07", "remote skill esc\\x1b[2J (id id\\a)" + unsafe},
      {"SYNC-SKILLS", "id-w",
       "remote skill SYNC-SKILLS (id id-w) is named \"sync-skills\", which is reserved for this CLI's own wrapper "
       "skill"},
      {"Skill-Lock.json", "id-m",
       "remote skill Skill-Lock.json (id id-m) is named \"skill-lock.json\", which is reserved for this CLI's own "
       "sync manifest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto err = checkListedName(Metadata{.id = c.id, .name = c.name, .version = 1});
    ASSERT_EQ(err.has_value(), c.error.has_value()) << (err ? err->message() : "");
    if (err) {
      EXPECT_EQ(err->message(), *c.error);
    }
  }
}

// What Windows would not keep as an ordinary file name (NtCreateFile, relative
// to a held folder, takes "a:b" as a stream and CON or "x." literally) is
// refused by the Windows rules, as a skill name and as any element of a
// supporting file's path; the Linux rules keep all of them. Both sets run on
// every system.
TEST(NameRules, WindowsRefusesStreamsDeviceNamesAndTrailingDotsAndSpaces) {
  struct Case {
    std::string name;
    bool windows;  // kept under the Windows rules (Linux keeps each one)
  };
  const Case cases[] = {
      {"alpha", true},          {"a b", true},        {".hidden", true},
      {"...x", true},           {"con-tools", true},  {"CONSOLE", true},
      {"nul_", true},           {"com10", true},      {"lpt", true},
      {"COM\u2074", true},  // superscript four: no device
      {"x.con", true},          {"au x", true},       {"C:evil", false},
      {"a:b", false},           {"a<b", false},       {"a>b", false},
      {"say\"hi\"", false},     {"what?", false},     {"star*", false},
      {"tab\there", false},     {"name.", false},     {"name ", false},
      {"name. ", false},        {"CON", false},       {"con", false},
      {"Prn", false},           {"aux.md", false},    {"NUL.tar.gz", false},
      {"nul .txt", false},      {"COM0", false},      {"com9.log", false},
      {"LPT1", false},          {"lpt9", false},      {"COM\u00B9", false},
      {"lpt\u00B2.txt", false}, {"Com\u00B3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(keepsAsFileName(c.name, NameRules::Linux));
    EXPECT_EQ(keepsAsFileName(c.name, NameRules::Windows), c.windows);
    EXPECT_EQ(isSafeSkillName(c.name, NameRules::Windows), c.windows);
    // The Linux rules keep every name here that the other name rules keep
    // ('|' and control characters are never safe).
    const bool linuxSafe = c.name.find_first_of("|\t") == std::string::npos;
    EXPECT_EQ(isSafeSkillName(c.name, NameRules::Linux), linuxSafe);
    // The same name as a supporting file, as a folder of one, and deeper.
    for (const std::string& path : {c.name, "docs/" + c.name, c.name + "/file.md", "./a/" + c.name + "/./b"}) {
      SCOPED_TRACE(path);
      EXPECT_TRUE(isSafeRelativeFilePath(path, NameRules::Linux));
      EXPECT_EQ(isSafeRelativeFilePath(path, NameRules::Windows), c.windows);
    }
  }
  // Paths the other rules judge are judged the same under both sets: a "."
  // element is cleaned away, never taken for a name ending in a dot.
  for (std::string_view path : {"./a", "a/./b", "a//b", "..a/b", "a/..b", "scripts/run.sh"}) {
    EXPECT_TRUE(isSafeRelativeFilePath(path, NameRules::Windows)) << path;
  }
  for (std::string_view path : {"", "../x", "a/../b", ".", "a\\b", "a/.."}) {
    EXPECT_FALSE(isSafeRelativeFilePath(path, NameRules::Windows)) << path;
  }
}

// The rules this build uses are its system's: on Linux the names above stay
// allowed.
TEST(NameRules, TheNativeRulesAreThisSystems) {
#ifdef _WIN32
  EXPECT_EQ(kNativeNameRules, NameRules::Windows);
  EXPECT_FALSE(isSafeSkillName("CON"));
  EXPECT_FALSE(isSafeRelativeFilePath("C:evil"));
  EXPECT_TRUE(checkListedName(Metadata{.id = "id-c", .name = "con.md", .version = 1}).has_value());
#else
  EXPECT_EQ(kNativeNameRules, NameRules::Linux);
  EXPECT_TRUE(isSafeSkillName("CON"));
  EXPECT_TRUE(isSafeRelativeFilePath("C:evil"));
  EXPECT_TRUE(isSafeRelativeFilePath("docs/aux.md"));
  EXPECT_FALSE(checkListedName(Metadata{.id = "id-c", .name = "con.md", .version = 1}).has_value());
#endif
}

}  // namespace
}  // namespace vr::skills
