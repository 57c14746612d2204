#pragma once

#include "cli/command.hpp"

namespace vr::update {

// `update [--check]`.
class UpdateCommand : public cli::Command {
 public:
  bool Check = false;

  core::Status run() override;
};

}  // namespace vr::update
