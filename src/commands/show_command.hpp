#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cfg/config.hpp"
#include "cli/command.hpp"
#include "commands/env.hpp"
#include "core/logger.hpp"

namespace vr::commands {

// `skills show`: prints the local sync settings (mode, link override, skip
// list) from the configuration file; nothing else is read.
class ShowCommand : public cli::Command {
 public:
  explicit ShowCommand(const Env& env) : env_(&env) {}

  // Finds the home folder ("could not locate user home directory: %s").
  core::Status beforeReset() override;
  // Sets registryDir and loads the configuration through the Env ("failed to
  // load config options: %s"), keeping mode, skip ids and override.
  core::Status afterApply(const cli::Vars& vars) override;
  // "Skill sync mode: %s" (or "(not set)"), then "local.skills.link.override:
  // true" when override is on, then "Skip IDs:" and one "  - %s" line per id
  // when the list is not empty. Never fails.
  // With Json: one document {"mode", "linkOverride", "skipIds"} instead, the
  // mode null when not set.
  core::Status run() override;

  bool json = false;  // --json
  std::string userHomeDir;
  std::string registryDir;
  std::optional<cfg::SkillsMode> mode;
  std::vector<std::string> skipIds;
  bool override = false;

 private:
  const Env* env_;
};

}  // namespace vr::commands
