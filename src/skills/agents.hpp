// The agent targets of `skills sync`: one row per mode, holding everything in
// which the agents differ (folders, links, the wrapper skill, the plugin
// manifest, texts of the summary), and beside it the table of what each agent
// was measured to do with the skills a sync writes, from which the warnings
// are built. The code of the sync asks the row of its mode and never compares
// modes.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "cfg/skills_mode.hpp"

namespace vr::skills {

struct AgentTarget {
  cfg::SkillsMode mode;
  // How warnings name the agent product: "Claude Code", "Codex", ...
  std::string_view agentName;

  // The sync root inside a project folder, and the skills folder inside the
  // sync root ("" when the root is the skills folder itself).
  std::string_view projectRoot;
  std::string_view skillsFolder;
  // The agent's personal skills folder inside the home folder, which gets one
  // link per skill in personal scope. A target with one syncs without a
  // project path in personal scope (the content under
  // ~/.velmor-registry/skills/<mode>/) and refuses the home folder as a
  // project path. A target without one ("") has no personal scope: without a
  // project path it syncs into the home folder as its project.
  std::string_view linkFolder;

  // The embedded text of its sync-skills wrapper skill
  // (skills/wrapper/sync-skills-<mode>.md).
  const std::string_view* wrapperText;

  // The sync root is a Claude Code plugin: .claude-plugin/plugin.json is kept
  // in it, and the first time counts from the creation of that file.
  bool plugin;
  // The agent loads a personal plugin of the same name over a project's: a
  // project sync warns when a folder of the personal skills folder (the one
  // holding the personal sync root) holds a plugin named as the sync's.
  bool personalShadowsProject;
  // The project root is a folder other tools write into too: the question
  // before managing a foreign one carries a note about that.
  bool sharedProjectRoot;

  // The summary: whether it opens with "Sync scope: ...", and the first-time
  // notice ({} is the sync root).
  bool scopeLine;
  std::string_view firstTimeNotice;

  bool hasPersonalScope() const { return !linkFolder.empty(); }
};

// Every target, in the order of cfg::kSkillsModes.
std::span<const AgentTarget> agentTargets();
const AgentTarget& agentTarget(cfg::SkillsMode mode);

// --- What the agents do with the skills a sync writes, as measured ---
//
// Each agent was run through its own command line on the folders the sync
// writes, with skills made to hit every row below and its near misses. The
// warnings about skills are built from these rows alone.

// What an agent does with a skill.
enum class Handling {
  Loads,    // as the Registry wrote it
  Renames,  // shows it under another name: the row's characters become '-'
  Refuses,  // does not load it
};

// The ways a skill can be off the Agent Skills rules that the agents tell apart.
enum class SkillTrait {
  NameOffRule,         // any name off the naming rule: `Bad_Name`, `UpperCase`, `trail-`, `double--hyphen`
  NameSpace,           // a space in the name: `has space`
  NameLeadingHyphen,   // a hyphen first: `-lead`
  NameNonAscii,        // a character beyond ASCII: `café`
  NameTooLong,         // more than kMaxNameLength characters
  DescriptionTooLong,  // more than kMaxDescriptionLength UTF-16 units
};

struct AgentHandling {
  Handling handling = Handling::Loads;
  // Refuses: the agent's own words, "" when it gives none. Loads: what it
  // costs, said after the agent's name ("" for nothing).
  std::string_view words;
};

// One row of the measurements: what each agent does with a skill of `trait`,
// indexed by the agent's mode.
struct MeasuredRow {
  SkillTrait trait;
  std::array<AgentHandling, 3> byAgent;
};

// The columns: each agent (by its mode), the version measured, and the
// folders of a project (relative to it) it reads skills from.
struct MeasuredAgent {
  cfg::SkillsMode mode;
  std::string_view version;
  std::span<const std::string_view> projectSkillFolders;
  // Of skills it shows under one name, it keeps the one whose name it did
  // not change and drops the others (not measured: which one it keeps when
  // it changed all of them).
  bool keepsUnrenamed;
};

std::span<const MeasuredRow> measuredRows();
const MeasuredRow& measuredRow(SkillTrait trait);
// In the order of cfg::kSkillsModes.
std::span<const MeasuredAgent> measuredAgents();
const MeasuredAgent& measuredAgent(cfg::SkillsMode mode);

}  // namespace vr::skills
