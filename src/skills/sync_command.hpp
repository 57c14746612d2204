#pragma once

#include <string>

#include "cli/command.hpp"

namespace vr::skills {

// `skills sync [project-path] [--mode M] [-i]`.
class SyncCommand : public cli::Command {
 public:
  std::string ProjectPath;
  std::string Mode;
  bool Interactive = false;

  core::Status run() override;
};

}  // namespace vr::skills
