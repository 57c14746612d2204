// What platform/lock_shared.cpp asks of each system (platform/lock.cpp,
// platform/win/lock.cpp): the two system steps of acquire. Included by
// those files alone; scripts/check-layers refuses it elsewhere.
#pragma once

#include <memory>
#include <string>

#include "core/error.hpp"
#include "platform/lock.hpp"

namespace vr::platform {

// Makes the locks folder `dir` and its missing parents ("mkdir <path>: ...").
core::Status createLockFolder(const std::string& dir);

// Opens the lock file `path` (created when missing) and takes its lock at
// once, with acquire's errors.
core::Result<std::unique_ptr<LockHandle>> lockFile(std::string path);

}  // namespace vr::platform
