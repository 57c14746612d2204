// The part of platform/dynlib.hpp the same on every system: the hint that
// names a missing library's packages. Loading and binding are each system's
// (platform/dynlib.cpp, platform/win/dynlib.cpp).
#include "platform/dynlib.hpp"

#include <fmt/format.h>

namespace vr::platform {

std::string installHint(const OptionalLibrary& lib) {
  return fmt::format("install {} (Debian/Ubuntu: {}, Fedora: {}, Arch: {}, Alpine: {})", lib.name, lib.debian,
                     lib.fedora, lib.arch, lib.alpine);
}

}  // namespace vr::platform
