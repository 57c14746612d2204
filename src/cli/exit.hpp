// Ending the process.
#pragma once

namespace vr::cli {

// Flushes standard output and standard error, then ends the process with
// `status`. The entry point ends through it, and so do commands that must end
// the process themselves (`auth status` and `auth logout` when not logged in).
[[noreturn]] void exitProcess(int status);

}  // namespace vr::cli
