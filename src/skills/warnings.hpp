// What an agent will not see as the Registry wrote it: the checks behind the
// sync's warnings about the skills it writes, and the warnings themselves.
// Everything an agent does is looked up in the measured rows of
// skills/agents.hpp. Each warning names the skill (or the skills), says for
// every agent that reads the synced folder and mishandles it what that agent
// does, and what to change in the Registry; skill names are quoted with
// control characters escaped.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cfg/skills_mode.hpp"
#include "skills/agents.hpp"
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

// The agents that read the skills a sync in `mode` writes: the mode's own
// agent first, then, in a project, every other agent that reads that project
// folder too (in mode order).
std::vector<cfg::SkillsMode> readingAgents(cfg::SkillsMode mode, bool project);

// What `agent` does with a skill named `name`, from the measured rows of the
// traits the name has: refuses it when any of them does (the words of the
// first), else renames it when any of them does (every space and every
// character beyond ASCII of such a row becomes '-'), else loads it.
struct NameHandling {
  Handling handling = Handling::Loads;
  std::string shown;  // the name the agent shows; `name` unless renamed
  std::string_view words;
};
NameHandling nameHandling(std::string_view name, cfg::SkillsMode agent);

// Skills that end up under one name. `names` are in increasing byte order.
struct NameClash {
  std::vector<std::string> names;
  // Equal once case is folded (Unicode case folding and composition, as
  // case-insensitive file systems compare): one folder hides the others.
  bool byCase = false;
  // The agents that show them all under one name, with that name.
  std::vector<std::pair<cfg::SkillsMode, std::string>> shownAs;
};
// Every group of two or more of `names` that a case-insensitive file system,
// or one of `agents` by the way it renames, makes equal (a group that both do
// is one clash). A name an agent refuses takes no part in its renaming.
// Ordered by the groups' names.
std::vector<NameClash> nameClashes(const std::vector<std::string>& names, std::span<const cfg::SkillsMode> agents);

// The groups of two or more names that are equal once case is folded.
// Each group in increasing byte order, the groups ordered by their first name.
std::vector<std::vector<std::string>> caseCollisions(const std::vector<std::string>& names);

// A suggested name per skill name off the rule, none of them taken: not equal,
// once case is folded, to any other name of the sync or to the name any agent
// shows for one, nor to a suggestion made before. "" when nothing of the name
// is usable.
class NameSuggestions {
 public:
  // `names`: every name in the sync (the wrapper skill's included), sorted
  // and without repeats. Suggests for `offRule`, in that order.
  NameSuggestions(const std::vector<std::string>& names, const std::vector<std::string>& offRule);
  const std::string& operator[](const std::string& name) const;

 private:
  std::map<std::string, std::string> byName_;
};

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

// What one agent does with what a warning is about, for the JSON report.
struct AgentOutcome {
  cfg::SkillsMode agent = cfg::SkillsMode::Claude;
  std::string_view does;  // "loads", "renames", "refuses", "drops", "shadows"
  std::string as;         // renames, drops: the name the agent shows
  std::string keeps;      // drops: the skill it keeps, when that is known
  std::string message;    // refuses: the agent's own words, when it gives any
  std::string note;       // loads: what it costs
};

// One warning of a sync. Warnings about what agents see carry their facts
// beside the text; others carry the text only.
struct Warning {
  std::string text;  // without "warning: "
  std::string rule;  // "name", "description", "name-clash", "case-clash", "shadowed-plugin"; "" for others
  std::vector<std::string> skills;
  std::vector<AgentOutcome> agents;
  std::string folder;  // shadowed-plugin: the plugin folder found
};

// The warnings, for the agents in `readers` (readingAgents).
Warning nameRuleWarning(const std::string& name, std::span<const cfg::SkillsMode> readers,
                        const std::string& suggestion);
Warning descriptionWarning(const std::string& name, size_t length, std::span<const cfg::SkillsMode> readers);
Warning nameClashWarning(const NameClash& clash, std::span<const cfg::SkillsMode> readers,
                         const NameSuggestions& suggestions);
// `found` holds a personal plugin named as the project's at `projectPlugin`;
// `personalSkills` is the folder Claude Code looks in.
Warning shadowedPluginWarning(const std::string& found, const std::string& projectPlugin,
                              const std::string& personalSkills);

// The folders directly inside `personalSkills` that hold a Claude Code plugin
// whose .claude-plugin/plugin.json names it `pluginName`, sorted. Links are
// not followed (but the one named `pluginName`, the personal sync root, which
// may be a link to a folder of the user's), neither for the folder nor for
// .claude-plugin or plugin.json; plugin.json is read up to
// kMaxPluginManifestBytes, and one that cannot be read or parsed names no
// plugin. A folder that is `except` (the same file-system object) is left out.
std::vector<std::string> pluginsNamed(const std::string& personalSkills, std::string_view pluginName,
                                      const std::string& except);

}  // namespace vr::skills
