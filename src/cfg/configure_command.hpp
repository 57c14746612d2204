#pragma once

#include "cli/command.hpp"

namespace vr::cfg {

// `configure`: asks for the Registry base URL and the default sync mode.
class ConfigureCommand : public cli::Command {
 public:
  core::Status run() override;
};

}  // namespace vr::cfg
