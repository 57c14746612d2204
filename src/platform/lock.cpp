// platform/lock.hpp on Linux: flock of the lock file. The lock file's name
// and the start of acquire are platform/lock_shared.cpp.
#include "platform/lock.hpp"
#include "platform/lock_shared.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "core/strings.hpp"
#include "platform/file.hpp"

namespace vr::platform {

LockHandle::~LockHandle() {
  // Closing the last descriptor of the open file releases the flock.
  if (fd_ >= 0) ::close(fd_);
}

LockHandle& LockHandle::operator=(LockHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    std::swap(mu_, other.mu_);
  }
  return *this;
}

core::Status LockHandle::unlock() {
  std::lock_guard<std::mutex> guard(*mu_);
  if (fd_ < 0) return {};
  if (::flock(fd_, LOCK_UN) != 0) return core::fail(core::sysError(fmt::format("unlock {}", path_), errno));
  if (::close(fd_) != 0) {
    // The descriptor is gone whatever close reports (Linux never retries a
    // close), so the lock is released: note the error but hold nothing.
    int err = errno;
    fd_ = -1;
    return core::fail(core::sysError(fmt::format("close {}", path_), err));
  }
  fd_ = -1;
  return {};
}

core::Status createLockFolder(const std::string& dir) { return mkdirAll(dir, 0700); }

core::Result<std::unique_ptr<LockHandle>> lockFile(std::string path) {
  // Not inherited by programs we start, and never through a link planted in
  // the lock file's place; a FIFO there does not hold the open up waiting for
  // a writer, and is no lock file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) {
    core::Error cause = core::sysError(fmt::format("open {}", path), errno);
    return core::fail(core::errorf("could not acquire lock {}: {}", core::quote(path), cause.message()));
  }
  if (struct stat st{}; ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return core::fail(core::errorf("could not acquire lock {}: open {}: not a regular file", core::quote(path), path));
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return core::fail(core::wrapIdf(kErrLockInUse, "{}", path));
    core::Error cause = core::sysError(fmt::format("flock {}", path), err);
    return core::fail(core::errorf("could not acquire lock {}: {}", core::quote(path), cause.message()));
  }
  return std::make_unique<LockHandle>(fd, std::move(path));
}

}  // namespace vr::platform
