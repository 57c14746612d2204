#include "platform/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <limits>
#include <random>

#include <fmt/format.h>

#include "platform/environment.hpp"
#include "platform/path.hpp"

namespace vr::platform {

namespace {

core::Error errnoError(std::string_view op, const std::string& path, int err) {
  return core::sysError(fmt::format("{} {}", op, path), err);
}

FileInfo toInfo(const struct stat& st) {
  FileInfo fi;
  fi.isDir = S_ISDIR(st.st_mode);
  fi.isRegular = S_ISREG(st.st_mode);
  fi.isSymlink = S_ISLNK(st.st_mode);
  fi.mode = st.st_mode & 07777;
  fi.dev = st.st_dev;
  fi.ino = st.st_ino;
  fi.size = static_cast<uint64_t>(st.st_size);
  return fi;
}

std::string randomDigits() {
  thread_local std::mt19937_64 rng(std::random_device{}() ^ static_cast<uint64_t>(nowUnixNanos()));
  return std::to_string(rng() % 10000000000ULL);
}

EntryKind kindOf(unsigned char type) {
  switch (type) {
    case DT_DIR:
      return EntryKind::Dir;
    case DT_LNK:
      return EntryKind::Symlink;
    case DT_REG:
      return EntryKind::Regular;
    case DT_UNKNOWN:
      return EntryKind::Unknown;
    default:
      return EntryKind::Other;
  }
}

std::string fillPattern(std::string_view pattern) {
  auto star = pattern.rfind('*');
  if (star == std::string_view::npos) return std::string(pattern) + randomDigits();
  return std::string(pattern.substr(0, star)) + randomDigits() + std::string(pattern.substr(star + 1));
}

}  // namespace

Result<FileInfo> statPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return core::fail(errnoError("stat", path, errno));
  return toInfo(st);
}

Result<FileInfo> lstatPath(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return core::fail(errnoError("lstat", path, errno));
  return toInfo(st);
}

namespace {

// Everything in the regular file `fd`, which it closes, refusing more than
// `maxBytes`. The string is sized from fstat up front where the file says.
Result<std::string> readAll(int fd, const std::string& path, size_t maxBytes, const struct stat& st) {
  auto failRead = [&](int err) -> Result<std::string> {
    ::close(fd);
    return core::fail(errnoError("read", path, err));
  };
  auto tooLarge = [&]() -> Result<std::string> {
    ::close(fd);
    return core::fail(core::errorf("read {}: larger than {} bytes", path, maxBytes));
  };
  // A size the file claims past the limit is refused unread.
  if (st.st_size > 0 && static_cast<uint64_t>(st.st_size) > maxBytes) return tooLarge();
  // A size within the limit that the file only claims (a sparse file) is read
  // into place up to this; the reads decide the rest.
  constexpr size_t kReserveLimit = size_t{64} << 20;
  std::string out;
  size_t expected = 0;
  if (st.st_size > 0) expected = std::min(static_cast<size_t>(st.st_size), kReserveLimit);
  // The size the file has is read straight into the string; what follows it
  // (a file that grew, or one whose size is not known, as those of /proc) in
  // pieces. The piece buffer is small: a large one moves every call below it
  // onto stack pages of their own, which a short command pays for at start-up.
  if (expected > 0) {
    out.resize(expected);
    size_t got = 0;
    while (got < expected) {
      const ssize_t n = ::read(fd, out.data() + got, expected - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return failRead(errno);
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    out.resize(got);
    if (got < expected) {
      ::close(fd);
      return out;
    }
  }
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failRead(errno);
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > maxBytes) return tooLarge();
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

Result<std::string> readFile(const std::string& path, size_t maxBytes, FinalLink link) {
  // O_NONBLOCK: opening a FIFO does not wait for a writer (nor a device for
  // its carrier); a regular file reads as it would without it.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  if (link == FinalLink::Refuse) flags |= O_NOFOLLOW;
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return core::fail(errnoError("open", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return core::fail(errnoError("stat", path, err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    // A folder keeps the system's own answer to a read.
    if (S_ISDIR(st.st_mode)) return core::fail(errnoError("read", path, EISDIR));
    return core::fail(core::errorf("read {}: not a regular file", path));
  }
  return readAll(fd, path, maxBytes, st);
}

Result<TempFile> createTemp(const std::string& dir, std::string_view pattern, mode_t mode) {
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = joinPath(dir, fillPattern(pattern));
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      ::fchmod(fd, mode);
      return TempFile{path, fd};
    }
    if (errno != EEXIST) return core::fail(errnoError("open", path, errno));
  }
  return core::fail(core::errorf("open {}: too many existing temporary files", joinPath(dir, pattern)));
}

Result<std::string> createTempDir(const std::string& dir, std::string_view pattern) {
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = joinPath(dir, fillPattern(pattern));
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return core::fail(errnoError("mkdir", path, errno));
  }
  return core::fail(core::errorf("mkdir {}: too many existing temporary folders", joinPath(dir, pattern)));
}

Status writeAll(int fd, std::string_view data, const std::string& pathForMessages) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail(errnoError("write", pathForMessages, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status closeFd(int fd, const std::string& pathForMessages) {
  if (::close(fd) != 0) return core::fail(errnoError("close", pathForMessages, errno));
  return {};
}

namespace {

// Whether a file or folder created with `mode` gets exactly that mode.
bool umaskKeeps(mode_t mode) {
  auto mask = processUmask();
  return mask && (mode & *mask) == 0;
}

}  // namespace

Status createFile(const std::string& path, std::string_view data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return core::fail(errnoError("open", path, errno));
  if (auto st = writeAll(fd, data, path); !st) {
    ::close(fd);
    return st;
  }
  if (!umaskKeeps(mode) && ::fchmod(fd, mode) != 0) {
    int err = errno;
    ::close(fd);
    return core::fail(errnoError("chmod", path, err));
  }
  return closeFd(fd, path);
}

namespace {
std::atomic<bool> lookThenRenameForced{false};
}  // namespace

void forceLookThenRenameForTests(bool on) { lookThenRenameForced.store(on, std::memory_order_relaxed); }

Status renameNoReplace(const std::string& from, const std::string& to) {
  int err = EINVAL;
  if (!lookThenRenameForced.load(std::memory_order_relaxed)) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    err = errno;
  }
  if (err == EINVAL || err == ENOSYS) {
    // The file system cannot refuse atomically: look, then rename.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return core::fail(core::sysError(fmt::format("rename {} {}", from, to), EEXIST));
    return renamePath(from, to);
  }
  return core::fail(core::sysError(fmt::format("rename {} {}", from, to), err));
}

Status writeFile(const std::string& path, std::string_view data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return core::fail(errnoError("open", path, errno));
  if (auto st = writeAll(fd, data, path); !st) {
    ::close(fd);
    return st;
  }
  if (::fchmod(fd, mode) != 0) {
    int err = errno;
    ::close(fd);
    return core::fail(errnoError("chmod", path, err));
  }
  return closeFd(fd, path);
}

Status renamePath(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return core::fail(core::sysError(fmt::format("rename {} {}", from, to), errno));
  return {};
}

Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return core::fail(errnoError("remove", path, errno));
  return {};
}

namespace {

// Folders nested deeper than this below the removed one are not removed (one
// descriptor is open per level).
constexpr int kMaxRemoveDepth = 256;

// Removes everything inside the open folder `fd` (closed here): links and
// other files are unlinked, folders emptied then removed, never entered
// through a link. 0, or the errno of the first failure.
int removeContents(int fd, int depth) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  // The names are read first: the folder is not changed while it is read.
  std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
  int err = 0;
  for (;;) {
    errno = 0;
    const struct dirent* ent = ::readdir(dir);
    if (!ent) {
      err = errno;
      break;
    }
    const std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = ent->d_type == DT_DIR;
    if (ent->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(fd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        err = errno;
        break;
      }
      isDir = S_ISDIR(st.st_mode);
    }
    entries.emplace_back(name, isDir);
  }
  for (size_t i = 0; err == 0 && i < entries.size(); ++i) {
    const auto& [name, isDir] = entries[i];
    if (isDir) {
      if (depth >= kMaxRemoveDepth) {
        err = ENAMETOOLONG;
        break;
      }
      const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        if (errno != ENOENT) err = errno;
        continue;
      }
      err = removeContents(sub, depth + 1);
    }
    if (err == 0 && ::unlinkat(fd, name.c_str(), isDir ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) err = errno;
  }
  ::closedir(dir);
  return err;
}

// Removes `path` and, for a folder, what it holds. 0, or the errno of the
// first failure.
int removeTree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 ? 0 : errno;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  if (const int err = removeContents(fd, 0); err != 0) return err;
  return ::rmdir(path.c_str()) == 0 ? 0 : errno;
}

}  // namespace

Status removeAll(const std::string& path) {
  const int err = removeTree(path);
  if (err != 0 && err != ENOENT) return core::fail(core::sysError(fmt::format("unlinkat {}", path), err));
  return {};
}

Status mkdirAll(const std::string& path, mode_t mode) {
  if (auto fi = statPath(path)) {
    if (fi->isDir) return {};
    return core::fail(errnoError("mkdir", path, ENOTDIR));
  }
  std::string parent = dirName(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto st = mkdirAll(parent, mode); !st) return st;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    if (err == EEXIST) {
      if (auto fi = statPath(path); fi && fi->isDir) return {};
    }
    return core::fail(errnoError("mkdir", path, err));
  }
  ::chmod(path.c_str(), mode);
  return {};
}

Status mkdirOne(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0) return core::fail(errnoError("mkdir", path, errno));
  if (!umaskKeeps(mode)) ::chmod(path.c_str(), mode);
  return {};
}

Status chmodPath(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return core::fail(errnoError("chmod", path, errno));
  return {};
}

Result<std::vector<DirEntry>> listDirEntries(const std::string& path) {
  // readdir(3) hands the names and kinds the kernel gives in a few large
  // getdents64 calls; nothing is looked up per entry.
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return core::fail(errnoError("open", path, errno));
  std::vector<DirEntry> entries;
  for (;;) {
    errno = 0;
    const struct dirent* ent = ::readdir(dir);
    if (ent == nullptr) break;
    std::string_view name(ent->d_name);
    if (name == "." || name == "..") continue;
    entries.push_back(DirEntry{std::string(name), kindOf(ent->d_type)});
  }
  int err = errno;
  ::closedir(dir);
  if (err != 0) return core::fail(errnoError("readdirent", path, err));
  return entries;
}

Result<std::vector<std::string>> listDir(const std::string& path) {
  auto entries = listDirEntries(path);
  if (!entries) return core::fail(entries.error());
  std::vector<std::string> names;
  names.reserve(entries->size());
  for (DirEntry& e : *entries) names.push_back(std::move(e.name));
  std::sort(names.begin(), names.end());
  return names;
}

Result<std::string> realPath(const std::string& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf) == nullptr) return core::fail(errnoError("realpath", p, errno));
  return std::string(buf);
}

Result<std::string> resolvedPath(const std::string& p) {
  std::string cur = cleanPath(p);
  std::string rest;
  for (;;) {
    char buf[PATH_MAX];
    if (::realpath(cur.c_str(), buf) != nullptr) return rest.empty() ? std::string(buf) : joinPath(buf, rest);
    int err = errno;
    std::string parent = dirName(cur);
    if ((err != ENOENT && err != ENOTDIR) || parent == cur) return core::fail(errnoError("realpath", cur, err));
    rest = rest.empty() ? baseName(cur) : joinPath(baseName(cur), rest);
    cur = parent;
  }
}

}  // namespace vr::platform
