// The program's manual page, velmor-registry.1: the command tree's own help
// texts plus the exit statuses, files and environment variables.
#pragma once

#include <string>

namespace vr::app {

// The whole page in roff (cli::manPage over commandTree()).
std::string manPage();

}  // namespace vr::app
