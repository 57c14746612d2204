// platform/atomic_file.hpp on Linux: the temporary file is flushed with
// fsync, renamed over the target with rename(2), and the folder is flushed
// with fsync after. The rest of AtomicFile is platform/atomic_file_shared.cpp.
#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "platform/file.hpp"

namespace vr::platform {

namespace {

// Builds the errors of this file as core::sysError with the context "<op> <path>", e.g.
// opError("sync", "/d/x.tmp", EIO) gives the context "sync /d/x.tmp" with the errno.
core::Error opError(std::string_view op, const std::string& path, int err) {
  return core::sysError(fmt::format("{} {}", op, path), err);
}

}  // namespace

const AtomicFile::Durability& AtomicFile::Durability::system() {
  // A function-local static, built once on the first call; every AtomicFile keeps a pointer to it,
  // so it has to live as long as the program.
  static const Durability real{
      [](int fd, const std::string& tempPath) -> core::Status {
        if (::fsync(fd) != 0) return core::fail(opError("sync", tempPath, errno));
        return {};
      },
      [](const std::string& from, const std::string& to) { return renamePath(from, to); },
      [](const std::string& dir) { platform::syncFolder(dir); },
  };
  return real;
}

core::Result<AtomicFile> AtomicFile::createNamed(const std::string& target, const std::string& tempPath, mode_t mode,
                                                 const Durability& durability) {
  // O_EXCL with O_NOFOLLOW makes open fail with EEXIST on any existing entry of that name, a
  // symbolic link included, rather than follow or reuse it.
  int fd = ::open(tempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return core::fail(opError("open", tempPath, errno));
  // Built before the fchmod so that, if fchmod fails, the object's destructor closes fd and
  // removes the new temporary file.
  AtomicFile file(target, tempPath, fd, durability);
  // The mode given to open is narrowed by the umask (0644 under umask 077 gives 0600), so it is
  // set again here in full.
  if (::fchmod(fd, mode) != 0) return core::fail(opError("chmod", tempPath, errno));
  return file;
}

core::Status AtomicFile::setMode(mode_t mode) {
  // Once closed, fd_ is -1 and the mode is set through the path; replaceFile relies on this to set
  // finalMode after close().
  if (fd_ < 0) return chmodPath(temp_, mode);
  if (::fchmod(fd_, mode) != 0) return core::fail(opError("chmod", temp_, errno));
  return {};
}

core::Status AtomicFile::close() {
  if (fd_ < 0) return {};
  // fd_ is -1 before the flush, so a second close() returns at once even when this one failed; the
  // descriptor is closed on both ways out.
  int fd = std::exchange(fd_, -1);
  if (auto st = durability_->syncFile(fd, temp_); !st) {
    ::close(fd);
    return st;
  }
  return closeFd(fd, temp_);
}

void AtomicFile::discard() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  // After a commit temp_ is empty, so the renamed file, now the target, is never removed here.
  if (!temp_.empty()) ::unlink(std::exchange(temp_, {}).c_str());
}

void syncFolder(const std::string& dir) noexcept {
  // A folder that cannot be opened is skipped without an error, as the flush policy allows.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace vr::platform
