// platform/exe.hpp on Linux; buildArch is platform/exe_shared.cpp.
#include "platform/exe.hpp"

namespace vr::platform {

std::string_view buildOs() { return "linux"; }

core::Status hideFile(const std::string& path) {
  (void)path;
  return {};
}

}  // namespace vr::platform
