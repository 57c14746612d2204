#pragma once

#include "cli/command.hpp"

namespace vr::skills {

// `skills show`: prints the local sync settings.
class ShowCommand : public cli::Command {
 public:
  core::Status run() override;
};

}  // namespace vr::skills
