/*
 * The completion command only fails, reporting completion as not available.
 */
#include "completion/completion_command.hpp"

#include "cli/not_available.hpp"

namespace vr::completion {

core::Status CompletionCommand::run() { return core::fail(cli::notAvailable("completion")); }

}  // namespace vr::completion
