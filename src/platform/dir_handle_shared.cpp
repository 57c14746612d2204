// The part of platform/dir_handle.hpp the same on every system: the handle's
// move. Opening, reading and closing are each system's
// (platform/dir_handle.cpp, platform/win/dir_handle.cpp).
#include "platform/dir_handle.hpp"

#include <utility>

namespace vr::platform {

DirHandle::DirHandle(DirHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

}  // namespace vr::platform
