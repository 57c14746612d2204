// Opening a web page in the user's browser.
#pragma once

#include <string>

#include "core/error.hpp"

namespace vr::platform {

// Starts `xdg-open URL` with posix_spawnp: no shell, the URL as one argument,
// the child's output going to ours. Only http and https URLs are opened (the
// URL comes from a server, and another scheme could start any local handler);
// anything else is refused with an error, as is a program that cannot be
// started or exits with a failure status within about two seconds. A program
// still running after that counts as success and is left to finish.
core::Status openBrowser(const std::string& url);

// True when `url` starts with "http://" or "https://" (scheme in any case).
bool isWebUrl(const std::string& url);

}  // namespace vr::platform
