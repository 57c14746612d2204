#pragma once

#include <string>

#include "cli/command.hpp"

namespace vr::completion {

// `completion <shell>`: prints a shell completion script.
class CompletionCommand : public cli::Command {
 public:
  std::string Shell;

  core::Status run() override;
};

}  // namespace vr::completion
