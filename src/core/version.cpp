/*
 * Gives the VR_VERSION text the build defines as the program's version.
 */
#include "core/version.hpp"

namespace vr::core {

std::string_view programVersion() { return VR_VERSION; }

}  // namespace vr::core
