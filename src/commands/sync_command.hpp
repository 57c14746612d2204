// `skills sync [project-path] [--mode M] [-i] [--dry-run] [--json]`: the
// command-line record. It holds the flags and the Env and hands both to the
// run (skills/sync_command.hpp), which resolves the settings and syncs.
#pragma once

#include <string>

#include "cli/command.hpp"
#include "commands/env.hpp"
#include "skills/sync_command.hpp"

namespace vr::skills {

class SyncCommandRecord : public cli::Command {
 public:
  explicit SyncCommandRecord(const commands::Env& env) : env_(&env) {}

  std::string ProjectPath;  // as typed; empty or blank means no project
  std::string Mode;         // as typed; empty means the configured mode
  bool Interactive = false;
  bool DryRun = false;
  bool Json = false;

  // Finds the home folder ("could not locate user home directory: %s").
  core::Status beforeReset() override;
  // Gives the run the flags and the Env's streams, terminal checks, loader,
  // HTTP client and token provider factory, then resolves its settings.
  core::Status afterApply(const cli::Vars& vars) override;
  core::Status run() override { return sync.run(); }

  SyncCommand sync;

 private:
  const commands::Env* env_;
};

}  // namespace vr::skills
