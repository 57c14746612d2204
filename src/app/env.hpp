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

// The process's standard output, standard error and standard input, through
// the C library's stdout, stderr and stdin. Standard error and input are tied
// to standard output: it is flushed before every write to standard error and
// every read, so their bytes come in the order they were written.
core::Output& standardOutput();
core::Output& standardError();
core::Input& standardInput();

}  // namespace vr::app
