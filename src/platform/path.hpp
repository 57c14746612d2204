// Lexical path functions (POSIX separators). Apart from absPath, which reads
// the current folder, none of them looks at the file system.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vr::platform {

std::string joinPath(std::string_view a, std::string_view b);
template <class... Rest>
std::string joinPath(std::string_view a, std::string_view b, Rest... rest) {
  return joinPath(joinPath(a, b), rest...);
}
// Go's filepath.Clean: repeated separators and "." dropped, ".." resolved
// against the element before it, no trailing separator; "" becomes ".".
std::string cleanPath(std::string_view p);
// `p` made absolute against the current folder, then cleaned.
core::Result<std::string> absPath(std::string_view p);
std::string dirName(std::string_view p);
std::string baseName(std::string_view p);
bool isAbsPath(std::string_view p);

}  // namespace vr::platform
