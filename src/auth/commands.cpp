#include "auth/commands.hpp"

#include "cli/not_available.hpp"

namespace vr::auth {

core::Status LoginCommand::run() { return core::fail(cli::notAvailable("auth login")); }
core::Status StatusCommand::run() { return core::fail(cli::notAvailable("auth status")); }
core::Status LogoutCommand::run() { return core::fail(cli::notAvailable("auth logout")); }

}  // namespace vr::auth
