// What the process is given by its surroundings: the home folder, the current
// folder, its own executable, its umask, whether a terminal watches it, and
// the time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vr::platform {

// The value of the environment variable `name` as the process holds it;
// nullopt when it is not set. Every read of the environment goes through here.
std::optional<std::string_view> environmentVariable(const char* name);

// The user's home folder ($HOME, else the password database).
core::Result<std::string> homeDir();
core::Result<std::string> currentDir();
// Real path of the running executable (/proc/self/exe resolved).
core::Result<std::string> executablePath();

// The process's umask, read once; nullopt when the system does not tell.
std::optional<mode_t> processUmask();

// True when standard input is an interactive terminal.
bool stdinIsTerminal();
// True when standard error is a terminal (someone watches it).
bool stderrIsTerminal();

// Nanoseconds since the Unix epoch.
int64_t nowUnixNanos();

// Memory the process frees stays with it until it ends instead of going back
// to the system (and being faulted in again page by page when the next large
// buffer needs it); large buffers come from the heap too, and the heap grows
// by 24 MB at once, in transparent huge pages where the kernel offers them on
// request. For a short run that builds and drops many large buffers (a sync
// of thousands of skills).
void keepFreedMemory();

}  // namespace vr::platform
