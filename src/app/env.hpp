// The real environment of the program.
#pragma once

#include "commands/env.hpp"

namespace vr::app {

// The process's standard streams (a completion script is written straight to
// file descriptor 1), the home folder from $HOME or the password database,
// /proc/self/exe, cfg::Load, the process's HTTP client (made on first use),
// the system clocks, isatty on standard input and error, the platform browser
// opener and the Registry token resolver over the credential store.
commands::Env systemEnv();

}  // namespace vr::app
