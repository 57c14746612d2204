// Ending the process.
#pragma once

namespace vr::app {

// Flushes standard output and standard error, then ends the process with
// `status`. Only the entry point ends the process.
[[noreturn]] void exitProcess(int status);

}  // namespace vr::app
