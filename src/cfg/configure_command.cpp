/*
 * The configure command always fails, reporting itself as not available.
 */
#include "cfg/configure_command.hpp"

#include "cli/not_available.hpp"

namespace vr::cfg {

core::Status ConfigureCommand::run() { return core::fail(cli::notAvailable("configure")); }

}  // namespace vr::cfg
