// Links between folders: on Linux a symbolic link with an absolute target.
#pragma once

#include <string>

#include "core/error.hpp"

namespace vr::platform {

// Makes `link` a link to `target` (made absolute against the current folder
// first). Fails when something already exists at `link`.
core::Status createLink(const std::string& target, const std::string& link);

// The absolute target of `path` when it is a link (a relative target is joined
// to the folder holding the link), empty text when it exists but is not a link
// (readlink answers EINVAL), or an error; a missing path gives an isNotExist
// error.
core::Result<std::string> readLinkTarget(const std::string& path);

// True when `a` and `b` name the same entry: equal after lexical cleaning (no
// case folding), or, when both exist, the same device and inode after
// following links. A failed look-up of either gives false.
bool sameLinkPath(const std::string& a, const std::string& b);

// True when both paths exist and are the same file-system object (links
// followed).
bool sameFile(const std::string& a, const std::string& b);

}  // namespace vr::platform
