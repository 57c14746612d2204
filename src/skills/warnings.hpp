// What an agent will not see as the Registry wrote it: the checks behind the
// sync's warnings about the skills it writes, and the warning texts. Each
// text names the skill, the agent of the mode and the rule, and says what to
// change; skill names are quoted with control characters escaped.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cfg/skills_mode.hpp"
#include "skills/types.hpp"

namespace vr::skills {

// The Agent Skills limits (GitHub Copilot CLI enforces the first).
inline constexpr size_t kMaxDescriptionLength = 1024;
inline constexpr size_t kMaxNameLength = 64;

// The length of `text` as the agents count it (JavaScript strings): UTF-16
// code units, so a character beyond U+FFFF counts twice; a byte that is not
// valid UTF-8 counts once.
size_t agentTextLength(std::string_view text);

// The Agent Skills naming rule: 1 to 64 characters, each a lower-case letter a
// to z, a digit or a hyphen, with no hyphen first, last or next to another.
bool followsNameRule(std::string_view name);
// A name that follows the rule, made from `name`: letters lower-cased, every
// run of other characters one hyphen, cut to 64 characters. Empty when
// nothing usable is left.
std::string suggestedName(std::string_view name);

// The groups of two or more names that are equal once case is folded (Unicode
// case folding and composition, as case-insensitive file systems compare).
// Each group in increasing byte order, the groups ordered by their first name.
std::vector<std::vector<std::string>> caseCollisions(const std::vector<std::string>& names);

// Descriptions longer than kMaxDescriptionLength, noted by skill id as
// contents arrive; note() is safe from several job threads at once.
class DescriptionCheck {
 public:
  void note(const std::string& id, const Content& content);
  // The length noted for `id`; 0 when it was within the limit or not noted.
  size_t lengthOf(const std::string& id) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, size_t> tooLong_;
};

// The warning texts, without the "warning: " prefix.
std::string nameRuleWarning(std::string_view name, cfg::SkillsMode mode);
std::string descriptionWarning(std::string_view name, size_t length, cfg::SkillsMode mode);
std::string caseCollisionWarning(const std::vector<std::string>& names, cfg::SkillsMode mode);
std::string shadowedPluginWarning(std::string_view projectPlugin, std::string_view personalPlugin);

}  // namespace vr::skills
