// Facts about the running build and the file operations that replacing the
// running executable needs.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vr::platform {

// The operating-system name release assets use for this build ("linux").
std::string_view buildOs();

// The architecture name release assets use for this build: "amd64" on x86-64,
// "arm64" on AArch64, "386" on x86, "armv<N>" on 32-bit ARM of level N, else
// the compiler's own name for it.
std::string_view buildArch();

// Marks a file as hidden where the system has such an attribute. On Linux a
// name beginning with "." is already hidden, so this does nothing and succeeds.
core::Status hideFile(const std::string& path);

}  // namespace vr::platform
