// The program version, fixed when the program is built.
#pragma once

#include <string_view>

namespace vr::core {

// "0.10.0" by default; `cmake -DVR_VERSION=x.y.z` (scripts/release) sets
// another. Only version.cpp sees the build's value, so building another
// version recompiles that one source and relinks.
std::string_view programVersion();

}  // namespace vr::core
