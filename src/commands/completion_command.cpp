/*
 * Looks up the script for the shell field and writes it to standard output, wrapping a write
 * failure with the shell name.
 */
#include "commands/completion_command.hpp"

namespace vr::commands {

core::Status CompletionCommand::run() {
  auto script = completion::scriptFor(shell);
  if (!script) return core::fail(script.error());
  if (auto st = env_->writeStdout(*script); !st) {
    return core::fail(core::errorf("failed to write {} completion script: {}", shell, st.error().message()));
  }
  return {};
}

}  // namespace vr::commands
