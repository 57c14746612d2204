#pragma once

#include "cli/command.hpp"

namespace vr::auth {

// `auth login`.
class LoginCommand : public cli::Command {
 public:
  core::Status run() override;
};

// `auth status`.
class StatusCommand : public cli::Command {
 public:
  core::Status run() override;
};

// `auth logout`.
class LogoutCommand : public cli::Command {
 public:
  core::Status run() override;
};

}  // namespace vr::auth
