// The agent targets of `skills sync`: one row per mode, holding everything in
// which the agents differ (folders, links, the wrapper skill, the plugin
// manifest, texts of the warnings and the summary). The code of the sync asks
// the row of its mode and never compares modes.
#pragma once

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
  // The agent loads the copy in the home folder over a project's: a project
  // sync warns when the personal sync root exists.
  bool personalShadowsProject;
  // The project root is a folder other tools write into too: the question
  // before managing a foreign one carries a note about that.
  bool sharedProjectRoot;

  // The summary: whether it opens with "Sync scope: ...", and the first-time
  // notice ({} is the sync root).
  bool scopeLine;
  std::string_view firstTimeNotice;

  // What breaks for this agent: a skill name off the Agent Skills rule, and a
  // description longer than kMaxDescriptionLength ({} is that length).
  std::string_view nameRuleConsequence;
  std::string_view descriptionConsequence;

  bool hasPersonalScope() const { return !linkFolder.empty(); }
};

// Every target, in the order of cfg::kSkillsModes.
std::span<const AgentTarget> agentTargets();
const AgentTarget& agentTarget(cfg::SkillsMode mode);

}  // namespace vr::skills
