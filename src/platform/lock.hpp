// Named, non-waiting, cross-process lock files.
//
// A lock is named by a folder, a kind and a target path; its file is
// <folder>/locks/<kind>-<sha256 of the cleaned target>.lock. It is taken with
// flock(LOCK_EX|LOCK_NB) in one attempt: another holder, in this process or
// another, makes acquire fail at once with an error that wraps kErrLockInUse.
// The system drops the lock when the process ends. On Windows: LockFileEx of
// the file's first byte, failing at once (platform/win/lock.cpp).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "core/error.hpp"

namespace vr::platform {

inline const core::ErrorId kErrLockInUse{"lock is already in use"};

class LockHandle {
 public:
  LockHandle() = default;
  LockHandle(int fd, std::string path);
  ~LockHandle();
  LockHandle(const LockHandle&) = delete;
  LockHandle& operator=(const LockHandle&) = delete;
  LockHandle(LockHandle&& other) noexcept;
  LockHandle& operator=(LockHandle&& other) noexcept;

  // Releases the lock and closes the file. On a handle that holds nothing it
  // does nothing and succeeds. On failure the handle stays as it was.
  core::Status unlock();
  const std::string& path() const { return path_; }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::string path_;
  std::unique_ptr<std::mutex> mu_ = std::make_unique<std::mutex>();
};

// The lock file path for (folder, kind, target), without touching the disk.
std::string lockFilePath(const std::string& folder, const std::string& kind, const std::string& target);

// Takes the named lock. Errors:
//   "could not create locks directory %q: %s"
//   "could not acquire lock %q: %s"
//   "lock is already in use: <lock file path>"  (wraps kErrLockInUse)
core::Result<std::unique_ptr<LockHandle>> acquire(const std::string& folder, const std::string& kind,
                                                  const std::string& target);

}  // namespace vr::platform
