// The parts of platform/lock.hpp the same on every system: the lock file's
// name, the handle's move, and acquire up to the system's steps (making the
// locks folder, taking the lock: platform/lock.cpp, platform/win/lock.cpp).
#include "platform/lock_shared.hpp"
#include "platform/lock.hpp"

#include <utility>

#include <fmt/format.h>

#include "core/sha256.hpp"
#include "core/strings.hpp"
#include "platform/path.hpp"

namespace vr::platform {

LockHandle::LockHandle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

LockHandle::LockHandle(LockHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), mu_(std::move(other.mu_)) {
  other.mu_ = std::make_unique<std::mutex>();
}

std::string lockFilePath(const std::string& folder, const std::string& kind, const std::string& target) {
  return joinPath(folder, "locks", fmt::format("{}-{}.lock", kind, core::sha256Hex(cleanPath(target))));
}

core::Result<std::unique_ptr<LockHandle>> acquire(const std::string& folder, const std::string& kind,
                                                  const std::string& target) {
  std::string lockDir = joinPath(folder, "locks");
  if (auto st = createLockFolder(lockDir); !st) {
    return core::fail(
        core::errorf("could not create locks directory {}: {}", core::quote(lockDir), st.error().message()));
  }
  return lockFile(lockFilePath(folder, kind, target));
}

}  // namespace vr::platform
