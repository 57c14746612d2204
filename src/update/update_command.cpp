/*
 * Running the update command always fails with a not-available error.
 */
#include "update/update_command.hpp"

#include "cli/not_available.hpp"

namespace vr::update {

core::Status UpdateCommand::run() { return core::fail(cli::notAvailable("update")); }

}  // namespace vr::update
