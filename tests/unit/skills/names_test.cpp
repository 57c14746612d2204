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

}  // namespace
}  // namespace vr::skills
