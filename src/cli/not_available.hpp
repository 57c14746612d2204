#pragma once

#include <string_view>

#include "core/error.hpp"

namespace vr::cli {

// The error a declared but not yet built command returns from run().
inline core::Error notAvailable(std::string_view command) {
  return core::errorf("{} is not available yet in this build", command);
}

}  // namespace vr::cli
