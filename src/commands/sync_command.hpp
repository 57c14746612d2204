// `skills sync [project-path] [--mode M] [-i] [--dry-run] [--json]`: the
// command-line record. It holds the Env and hands it to the run
// (skills/sync.hpp), which keeps the flags, resolves the settings and
// syncs.
#pragma once

#include <string>

#include "cli/command.hpp"
#include "commands/env.hpp"
#include "skills/sync.hpp"

namespace vr::commands {

class SyncCommandRecord : public cli::Command {
 public:
  explicit SyncCommandRecord(const Env& env) : env_(&env) {}
  // The flag names below refer into `sync`: a copy would point at another
  // record's run.
  SyncCommandRecord(const SyncCommandRecord&) = delete;
  SyncCommandRecord& operator=(const SyncCommandRecord&) = delete;

  skills::SyncCommand sync;

  // The flags, bound by the parser: names for the run's own fields, so the
  // run reads them from one place.
  std::string& projectPath = sync.projectPath;  // as typed; empty or blank means no project
  std::string& modeFlag = sync.modeFlag;        // as typed; empty means the configured mode
  bool& interactive = sync.interactive;
  bool& dryRun = sync.dryRun;
  bool& json = sync.json;

  // Finds the home folder ("could not locate user home directory: %s").
  core::Status beforeReset() override;
  // Gives the run the Env's streams, terminal checks, loader, HTTP client,
  // clock and token provider factory, then resolves its settings.
  core::Status afterApply(const cli::Vars& vars) override;
  core::Status run() override { return sync.run(); }

 private:
  const Env* env_;
};

}  // namespace vr::commands
