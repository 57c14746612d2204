/*
 * Stub for `skills show`: running it always fails as not available.
 */
#include "skills/show_command.hpp"

#include "cli/not_available.hpp"

namespace vr::skills {

core::Status ShowCommand::run() { return core::fail(cli::notAvailable("skills show")); }

}  // namespace vr::skills
