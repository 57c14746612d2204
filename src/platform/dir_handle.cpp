/*
 * Implements the POSIX side of DirHandle: a folder descriptor opened without following links,
 * through which entries are stat'd, listed and read by name relative to that descriptor instead of
 * by path. Every stat result goes through fromStat into StatData. Joined paths serve only error
 * messages and the child handle's path(). The handle owns its descriptor: move assignment closes
 * the old one, the destructor closes it, and a moved-from handle holds -1. appendToFile stands
 * apart and works by path.
 */
#include "platform/dir_handle.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "platform/path.hpp"

namespace vr::platform {

namespace {

core::Error sysErr(std::string_view op, const std::string& path, int err) {
  return core::sysError(fmt::format("{} {}", op, path), err);
}

StatData fromStat(const struct stat& st) {
  StatData d;
  if (S_ISDIR(st.st_mode))
    d.kind = EntryKind::Dir;
  else if (S_ISREG(st.st_mode))
    d.kind = EntryKind::Regular;
  else if (S_ISLNK(st.st_mode))
    d.kind = EntryKind::Symlink;
  else
    d.kind = EntryKind::Other;
  // 07777 keeps the setuid, setgid and sticky bits with the permissions; the file type is held in
  // kind instead.
  d.mode = static_cast<uint32_t>(st.st_mode & 07777);
  d.size = static_cast<uint64_t>(st.st_size);
  d.ino = static_cast<uint64_t>(st.st_ino);
  d.dev = static_cast<uint64_t>(st.st_dev);
  // Seconds and nanoseconds become one count: tv_sec 2 and tv_nsec 500 give 2000000500.
  d.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  d.ctimeNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return d;
}

}  // namespace

core::Result<StatData> lstatData(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return core::fail(sysErr("lstat", path, errno));
  return fromStat(st);
}

core::Result<DirHandle> DirHandle::open(const std::string& path) {
  // With O_NOFOLLOW, a link at `path` makes the open fail instead of opening its target; O_CLOEXEC
  // keeps the descriptor out of child processes.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return core::fail(sysErr("open", path, errno));
  return DirHandle(fd, path);
}

core::Result<DirHandle> DirHandle::openAt(const std::string& name) const {
  // The open uses only `name` relative to fd_, so the joined path never has to resolve.
  std::string path = joinPath(path_, name);
  int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return core::fail(sysErr("open", path, errno));
  return DirHandle(fd, std::move(path));
}

DirHandle& DirHandle::operator=(DirHandle&& other) noexcept {
  // Without this guard, a self-move would close its own descriptor and then keep the closed
  // number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

DirHandle::~DirHandle() {
  if (fd_ >= 0) ::close(fd_);
}

core::Result<StatData> DirHandle::stat() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return core::fail(sysErr("fstat", path_, errno));
  return fromStat(st);
}

core::Result<StatData> DirHandle::statAt(const std::string& rel) const {
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW reports a link as Symlink, not as what it points to.
  if (::fstatat(fd_, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return core::fail(sysErr("lstat", joinPath(path_, rel), errno));
  return fromStat(st);
}

core::Result<std::vector<std::string>> DirHandle::names() const {
  // The listing reads through a descriptor of its own (closedir closes it).
  int dup = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup < 0) return core::fail(sysErr("open", path_, errno));
  // On success fdopendir owns `dup` and closedir releases it; on failure it is still open and is
  // closed here.
  DIR* d = ::fdopendir(dup);
  if (d == nullptr) {
    int err = errno;
    ::close(dup);
    return core::fail(sysErr("opendir", path_, err));
  }
  std::vector<std::string> out;
  // readdir returns null both at the end and on error; only a changed errno tells them apart, so
  // errno is reset before each call.
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") out.emplace_back(n);
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return core::fail(sysErr("readdir", path_, err));
  // Sorting gives callers a fixed order whatever order the file system lists in.
  std::sort(out.begin(), out.end());
  return out;
}

core::Result<std::string> DirHandle::readRegularAt(const std::string& name, size_t maxBytes) const {
  std::string path = joinPath(path_, name);
  // O_NONBLOCK makes a FIFO open return at once instead of waiting for a writer; the fstat check
  // below then refuses it.
  int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return core::fail(sysErr("open", path, errno));
  // Closes fd on every return below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return core::fail(sysErr("fstat", path, errno));
  if (!S_ISREG(st.st_mode)) return core::fail(core::errorf("read {}: not a regular file", path));
  // The size is checked before the buffer is allocated, so an oversized file is never read in.
  if (static_cast<uint64_t>(st.st_size) > maxBytes)
    return core::fail(core::errorf("read {}: larger than {} bytes", path, maxBytes));
  std::string out(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail(sysErr("read", path, errno));
    }
    // A file that shrank since the fstat ends early; the string is cut to what was read.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  // A file that grew since the fstat is not the one that was measured.
  char extra;
  ssize_t more;
  do {
    more = ::read(fd, &extra, 1);
  } while (more < 0 && errno == EINTR);
  // For example, a file measured at 10 bytes that has grown to 11 fills `out`, and this extra read
  // then gets 1 byte.
  if (more > 0) return core::fail(core::errorf("read {}: larger than {} bytes", path, out.size()));
  return out;
}

core::Status appendToFile(const std::string& path, std::string_view data, mode_t mode) {
  // `mode` applies only when the file is created; O_NOFOLLOW refuses a link at `path`.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return core::fail(sysErr("open", path, errno));
  ssize_t n;
  do {
    n = ::write(fd, data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  // errno is saved before close, which may change it.
  int err = errno;
  ::close(fd);
  if (n < 0) return core::fail(sysErr("write", path, err));
  // Only one write is made, so a partial write is reported instead of being continued.
  if (static_cast<size_t>(n) != data.size()) return core::fail(core::errorf("write {}: short write", path));
  return {};
}

}  // namespace vr::platform
