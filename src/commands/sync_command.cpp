/*
 * Connects the sync record to its Env: the home folder is found before the parser resets, and
 * after flags apply the run gets the Env's services before resolving its settings.
 */
#include "commands/sync_command.hpp"

#include <memory>

namespace vr::commands {

core::Status SyncCommandRecord::beforeReset() { return lookUpHome(*env_, sync.settings.userHomeDir); }

core::Status SyncCommandRecord::afterApply(const cli::Vars&) {
  sync.logger = std::make_shared<core::Logger>(*env_->out);
  sync.stderrLogger = std::make_shared<core::Logger>(*env_->err);
  sync.stdinStream = env_->in;
  sync.isTerminal = env_->stdinIsTerminal;
  sync.stderrIsTerminal = env_->stderrIsTerminal;
  sync.configLoadFunc = env_->loadConfig;
  sync.newTokenProvider = env_->newTokenProvider;
  sync.httpClient = env_->http;
  sync.clock = env_->clock;
  // Last, so the run resolves its settings with every service already set.
  return sync.afterApply();
}

}  // namespace vr::commands
