#include "skills/agents.hpp"

extern const std::string_view vr_embedded_sync_skills_claude_md;
extern const std::string_view vr_embedded_sync_skills_codex_md;
extern const std::string_view vr_embedded_sync_skills_copilot_md;

namespace vr::skills {

namespace {

constexpr AgentTarget kAgentTargets[] = {
    {
        .mode = cfg::SkillsMode::Claude,
        .agentName = "Claude Code",
        .projectRoot = ".claude/skills/velmor-registry",
        .skillsFolder = "skills",
        .linkFolder = "",
        .wrapperText = &vr_embedded_sync_skills_claude_md,
        .plugin = true,
        .personalShadowsProject = true,
        .sharedProjectRoot = false,
        .scopeLine = false,
        .firstTimeNotice = "First time skill sync. The {} plugin is created.",
        .nameRuleConsequence = "Claude Code loads it today, but GitHub Copilot CLI shows it under a changed name, "
                               "validators reject it, and newer agent versions may not load it",
        .descriptionConsequence = "the Agent Skills format allows at most {}; Claude Code loads it, but carries the "
                                  "whole description in the context of every session",
    },
    {
        .mode = cfg::SkillsMode::Codex,
        .agentName = "Codex",
        .projectRoot = ".agents/skills",
        .skillsFolder = "",
        .linkFolder = ".codex/skills",
        .wrapperText = &vr_embedded_sync_skills_codex_md,
        .plugin = false,
        .personalShadowsProject = false,
        .sharedProjectRoot = true,
        .scopeLine = true,
        .firstTimeNotice = "First time skill sync into {}.",
        .nameRuleConsequence = "Codex loads it today, but GitHub Copilot CLI shows it under a changed name, "
                               "validators reject it, and newer agent versions may not load it",
        .descriptionConsequence =
            "the Agent Skills format allows at most {}, and GitHub Copilot CLI does not load such a skill",
    },
    {
        .mode = cfg::SkillsMode::Copilot,
        .agentName = "GitHub Copilot CLI",
        .projectRoot = ".github/skills",
        .skillsFolder = "",
        .linkFolder = ".copilot/skills",
        .wrapperText = &vr_embedded_sync_skills_copilot_md,
        .plugin = false,
        .personalShadowsProject = false,
        .sharedProjectRoot = true,
        .scopeLine = true,
        .firstTimeNotice = "First time skill sync into {}.",
        .nameRuleConsequence = "GitHub Copilot CLI shows it under a changed name (\"has space\" becomes "
                               "\"has-space\"), validators reject it, and newer agent versions may not load it",
        .descriptionConsequence =
            "GitHub Copilot CLI does not load it (\"Skill description must be at most {} characters\")",
    },
};

constexpr bool rowsFollowTheModes() {
  if (std::size(kAgentTargets) != cfg::kSkillsModes.size()) return false;
  for (size_t i = 0; i < std::size(kAgentTargets); ++i)
    if (kAgentTargets[i].mode != cfg::kSkillsModes[i].mode) return false;
  return true;
}
static_assert(rowsFollowTheModes(), "one row per mode, in the order of cfg::kSkillsModes");

}  // namespace

std::span<const AgentTarget> agentTargets() { return kAgentTargets; }

const AgentTarget& agentTarget(cfg::SkillsMode mode) { return kAgentTargets[static_cast<size_t>(mode)]; }

}  // namespace vr::skills
