/*
 * Running the skills sync command always fails, reporting that "skills sync" is not available.
 */
#include "skills/sync_command.hpp"

#include "cli/not_available.hpp"

namespace vr::skills {

core::Status SyncCommand::run() { return core::fail(cli::notAvailable("skills sync")); }

}  // namespace vr::skills
