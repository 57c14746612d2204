// Opening a web page in the user's browser. On Windows: `cmd /c start` from
// the search path (platform/win/browser.hpp).
#pragma once

#include <string>

#include "core/error.hpp"

namespace vr::platform {

// Starts `xdg-open URL` with posix_spawnp: no shell, the URL as one argument,
// the child's standard output and error going to /dev/null. Only http and
// https URLs are opened (the URL comes from a server, and another scheme could
// start any local handler); anything else is refused with an error, as is a
// program that cannot be started or exits with a failure status within about
// two seconds. A program still running after that counts as success and is
// left to finish. Without a display (DISPLAY and WAYLAND_DISPLAY unset or
// empty) nothing is started and the result is an error at once.
core::Status openBrowser(const std::string& url);

// True when DISPLAY or WAYLAND_DISPLAY is set and not empty.
bool hasDisplay();

// True when `url` starts with "http://" or "https://" (scheme in any case).
bool isWebUrl(const std::string& url);

}  // namespace vr::platform
