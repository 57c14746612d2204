#pragma once

#include <string>

#include "cli/command.hpp"
#include "commands/env.hpp"
#include "completion/scripts.hpp"

namespace vr::commands {

// `completion <shell>`: prints a shell completion script.
class CompletionCommand : public cli::Command {
 public:
  explicit CompletionCommand(const Env& env) : env_(&env) {}

  std::string shell;

  // Writes the script to standard output (Env::writeStdout) and nothing else.
  // Errors: "unsupported shell %q", "failed to write %s completion script: %s".
  core::Status run() override;

 private:
  const Env* env_;
};

}  // namespace vr::commands
