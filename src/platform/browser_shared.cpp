// The part of platform/browser.hpp the same on every system: which URLs a
// browser is opened on. Opening it is each system's (platform/browser.cpp,
// platform/win/browser.cpp).
#include "platform/browser.hpp"

#include "core/strings.hpp"

namespace vr::platform {

bool isWebUrl(const std::string& url) {
  const std::string lower = core::toLowerAscii(url.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

}  // namespace vr::platform
