/*
 * Holds two constant tables, each with one entry per skills mode: the settings of each agent
 * target, and how each agent was measured to handle skills that break the naming or length rules.
 * Callers get a whole table as a span, or one row by mode or by trait. The lookups index the
 * arrays directly by the enumerator's numeric value, with no search. Compile-time checks below tie
 * the order of the rows to cfg::kSkillsModes and to the SkillTrait enumerators, so reordering a
 * table or an enum alone fails the build instead of returning the wrong row.
 */
#include "skills/agents.hpp"

// These views are defined in another translation unit, so the constexpr table stores their
// addresses rather than their text; taking an address is a constant expression even though the
// values are not.
extern const std::string_view vr_embedded_sync_skills_claude_md;
extern const std::string_view vr_embedded_sync_skills_codex_md;
extern const std::string_view vr_embedded_sync_skills_copilot_md;

namespace vr::skills {

namespace {

// The order of the rows must match cfg::kSkillsModes, because agentTarget picks a row by the
// mode's numeric value; rowsFollowTheModes checks this.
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
    },
};

constexpr bool rowsFollowTheModes() {
  // The sizes are compared first so that the loop never reads past the end of either array.
  if (std::size(kAgentTargets) != cfg::kSkillsModes.size()) return false;
  for (size_t i = 0; i < std::size(kAgentTargets); ++i)
    if (kAgentTargets[i].mode != cfg::kSkillsModes[i].mode) return false;
  return true;
}
static_assert(rowsFollowTheModes(), "one row per mode, in the order of cfg::kSkillsModes");

}  // namespace

std::span<const AgentTarget> agentTargets() { return kAgentTargets; }

// This relies on each enumerator's value being its position in cfg::kSkillsModes; the
// static_assert above checks that the rows follow that order.
const AgentTarget& agentTarget(cfg::SkillsMode mode) { return kAgentTargets[static_cast<size_t>(mode)]; }

namespace {

// Measured with Claude Code 2.1.348, Codex 0.177.3 and GitHub Copilot CLI
// 1.0.102, each through its own command line, offline.
constexpr std::string_view kClaudeReads[] = {".claude/skills/velmor-registry/skills"};
// Each entry names a folder relative to the project: a target's projectRoot, joined with its
// skillsFolder when that is not empty.
constexpr std::string_view kCodexReads[] = {".agents/skills"};
// The third agent reads its own root and also the skills folders of the other two targets, so one
// skill synced for several modes can reach it more than once.
constexpr std::string_view kCopilotReads[] = {".github/skills", ".claude/skills/velmor-registry/skills",
                                              ".agents/skills"};

// The columns follow cfg::kSkillsModes, the same order as kAgentTargets. keepsUnrenamed is true
// only for the first agent.
constexpr MeasuredAgent kMeasuredAgents[] = {
    {cfg::SkillsMode::Claude, "2.1.348", kClaudeReads, true},
    {cfg::SkillsMode::Codex, "0.177.3", kCodexReads, false},
    {cfg::SkillsMode::Copilot, "1.0.102", kCopilotReads, false},
};

constexpr AgentHandling kLoads{Handling::Loads, ""};
constexpr AgentHandling kRenames{Handling::Renames, ""};
// Passing "" records a refusal in which the agent gave no words of its own.
constexpr AgentHandling refuses(std::string_view words) { return {Handling::Refuses, words}; }

//                        trait                           Claude Code  Codex  GitHub Copilot CLI
constexpr MeasuredRow kMeasuredRows[] = {
    {SkillTrait::NameOffRule, {kLoads, kLoads, kLoads}},
    {SkillTrait::NameSpace, {kRenames, kLoads, kRenames}},
    {SkillTrait::NameLeadingHyphen, {kLoads, kLoads, refuses("must start with an ASCII letter or number")}},
    {SkillTrait::NameNonAscii, {kRenames, kLoads, refuses("")}},
    {SkillTrait::NameTooLong, {kLoads, refuses("exceeds maximum length of 64"), refuses("at most 64 characters")}},
    {SkillTrait::DescriptionTooLong,
     {AgentHandling{Handling::Loads, "keeps the whole description in every conversation's context"}, kLoads,
      refuses("Skill description must be at most 1024 characters")}},
};

constexpr bool measuredTablesFollowTheirKeys() {
  if (std::size(kMeasuredAgents) != cfg::kSkillsModes.size()) return false;
  for (size_t i = 0; i < std::size(kMeasuredAgents); ++i)
    if (kMeasuredAgents[i].mode != cfg::kSkillsModes[i].mode) return false;
  // Row i must hold trait i, because measuredRow indexes the array by the enumerator's value.
  for (size_t i = 0; i < std::size(kMeasuredRows); ++i)
    if (static_cast<size_t>(kMeasuredRows[i].trait) != i) return false;
  // Checking the first row is enough, since byAgent is a std::array of fixed size and every row
  // has the same size.
  return kMeasuredRows[0].byAgent.size() == cfg::kSkillsModes.size();
}
static_assert(measuredTablesFollowTheirKeys(), "one column per mode, one row per trait, in enumerator order");

}  // namespace

std::span<const MeasuredRow> measuredRows() { return kMeasuredRows; }

const MeasuredRow& measuredRow(SkillTrait trait) { return kMeasuredRows[static_cast<size_t>(trait)]; }

std::span<const MeasuredAgent> measuredAgents() { return kMeasuredAgents; }

const MeasuredAgent& measuredAgent(cfg::SkillsMode mode) { return kMeasuredAgents[static_cast<size_t>(mode)]; }

}  // namespace vr::skills
