// platform/file.hpp on Linux. What is the same on Windows is
// platform/file_shared.cpp and platform/file_shared.hpp.
#include "platform/file.hpp"
#include "platform/file_shared.hpp"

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
#include <utility>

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
  fi.dev = static_cast<uint64_t>(st.st_dev);
  fi.ino = static_cast<uint64_t>(st.st_ino);
  fi.size = static_cast<uint64_t>(st.st_size);
  return fi;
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
// `maxBytes` (readBounded, with the size fstat gave).
Result<std::string> readAll(int fd, const std::string& path, size_t maxBytes, const struct stat& st) {
  auto readSome = [&](char* into, size_t size) -> Result<size_t> {
    for (;;) {
      const ssize_t n = ::read(fd, into, size);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return core::fail(errnoError("read", path, errno));
    }
  };
  auto out = readBounded(path, st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0, maxBytes, readSome);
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

Status lookThenRename(const std::string& from, const std::string& to) {
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return core::fail(core::sysError(fmt::format("rename {} {}", from, to), EEXIST));
  return renamePath(from, to);
}

Status renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  // The file system cannot refuse atomically: look, then rename.
  if (err == EINVAL || err == ENOSYS) return lookThenRename(from, to);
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

// Closes a descriptor when the scope ends.
class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1) : fd_(fd) {}
  ~OwnedFd() { reset(); }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A walk over a folder tree, removing it (Remove) or only checking that it
// could be removed (Check), without any limit of depth or path length: every
// step is a call relative to an open folder with one name, and at most three
// descriptors are open at once (the folder holding the tree, the folder being
// worked on, and its listing or its parent for a moment). The folders on the
// way down are a stack of names and identities; going back up opens ".." and
// checks that it is the folder that was left, so a folder moved elsewhere
// while the walk runs cannot lead it out of the tree. Links are never
// followed.
class TreeWalk {
 public:
  // RemoveCopy: Remove, for a tree this process made; a folder of it that its
  // owner cannot list, write or enter gets 0700 first.
  enum class Mode { Remove, RemoveCopy, Check };
  TreeWalk(Mode mode, const std::string& path) : mode_(mode), path_(path) {}

  Status run() {
    const std::string parentPath = dirName(path_);
    const std::string base = baseName(path_);
    OwnedFd parent(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0) return sysFail(errno);
    struct stat top {};
    if (::fstatat(parent.get(), base.c_str(), &top, AT_SYMLINK_NOFOLLOW) != 0) return sysFail(errno);
    if (mode_ == Mode::Check && ::faccessat(parent.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
      return core::fail(notRemovable(parentPath, errno));
    if (!S_ISDIR(top.st_mode)) return unlinkEntry(parent.get(), base, 0);

    OwnedFd cur;
    if (auto st = enter(parent.get(), base, top, cur); !st) return st;
    while (!stack_.empty()) {
      Level& level = stack_.back();
      if (!level.subdirs.empty()) {
        const std::string name = std::move(level.subdirs.back());
        level.subdirs.pop_back();
        struct stat st {};
        if (::fstatat(cur.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno == ENOENT) continue;
          return sysFail(errno);
        }
        if (!S_ISDIR(st.st_mode)) {  // no longer a folder: an entry like the others
          if (auto done = unlinkEntry(cur.get(), name, 0); !done) return done;
          continue;
        }
        if (auto entered = enter(cur.get(), name, st, cur); !entered) return entered;
        continue;
      }
      // This folder is empty now: back up to its parent and remove it there.
      const std::string name = std::move(level.name);
      stack_.pop_back();
      if (stack_.empty()) return unlinkEntry(parent.get(), name, AT_REMOVEDIR);
      OwnedFd up(::openat(cur.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (up.get() < 0) return sysFail(errno);
      struct stat upSt {};
      if (::fstat(up.get(), &upSt) != 0) return sysFail(errno);
      if (upSt.st_dev != stack_.back().dev || upSt.st_ino != stack_.back().ino) return changed();
      cur.reset(up.release());
      if (auto done = unlinkEntry(cur.get(), name, AT_REMOVEDIR); !done) return done;
    }
    return {};
  }

  uint64_t removed() const { return removed_; }

 private:
  struct Level {
    std::string name;  // in the folder above
    dev_t dev = 0;
    ino_t ino = 0;
    std::vector<std::string> subdirs;  // folders still to go through, the last one first
  };

  // Opens the folder `name` of `dirFd`, which must still be the folder `seen`,
  // makes it the current one (closing the one before) and goes through what
  // it holds: other entries are removed, folders put on its level.
  Status enter(int dirFd, const std::string& name, const struct stat& seen, OwnedFd& cur) {
    if (mode_ == Mode::RemoveCopy && (seen.st_mode & S_IRWXU) != S_IRWXU)
      (void)::fchmodat(dirFd, name.c_str(), S_IRWXU, AT_SYMLINK_NOFOLLOW);
    int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT && !stack_.empty()) return {};  // gone meanwhile
      return sysFail(errno);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int err = errno;
      ::close(fd);
      return sysFail(err);
    }
    if (!sameFile(st, seen)) {
      ::close(fd);
      return changed();
    }
    cur.reset(fd);
    stack_.push_back(Level{name, st.st_dev, st.st_ino, {}});
    if (mode_ == Mode::Check && ::faccessat(fd, ".", R_OK | W_OK | X_OK, AT_EACCESS) != 0)
      return core::fail(notRemovable(currentPath(), errno));
    return sweep(fd);
  }

  // Lists the current folder: entries other than folders are removed (Remove)
  // at once, folders are put on the current level for later.
  Status sweep(int fd) {
    std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
    {
      const int listFd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (listFd < 0) return sysFail(errno);
      DIR* dir = ::fdopendir(listFd);
      if (!dir) {
        const int err = errno;
        ::close(listFd);
        return sysFail(err);
      }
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
      ::closedir(dir);
      if (err != 0) return sysFail(err);
    }
    std::vector<std::string>& subdirs = stack_.back().subdirs;
    for (auto& [name, isDir] : entries) {
      if (isDir) {
        subdirs.push_back(std::move(name));
      } else if (auto done = unlinkEntry(fd, name, 0); !done) {
        return done;
      }
    }
    std::reverse(subdirs.begin(), subdirs.end());
    return {};
  }

  Status unlinkEntry(int dirFd, const std::string& name, int flags) {
    if (mode_ == Mode::Check) return {};
    if (::unlinkat(dirFd, name.c_str(), flags) != 0) {
      if (errno == ENOENT) return {};
      return sysFail(errno);
    }
    ++removed_;
    return {};
  }

  // The path of the current folder, for messages (it may be longer than the
  // system takes).
  std::string currentPath() const {
    std::string path = path_;
    for (size_t i = 1; i < stack_.size(); ++i) path += "/" + stack_[i].name;
    return path;
  }

  Status sysFail(int err) const { return core::fail(core::sysError(fmt::format("unlinkat {}", path_), err)); }
  Status changed() const { return core::fail(core::errorf("unlinkat {}: it changed while it was removed", path_)); }
  static core::Error notRemovable(const std::string& dir, int err) {
    return core::sysError(fmt::format("cannot remove what {} holds", dir), err);
  }

  Mode mode_;
  std::string path_;
  std::vector<Level> stack_;
  uint64_t removed_ = 0;
};

}  // namespace

Status removeAll(const std::string& path, RemoveProgress& progress) {
  TreeWalk walk(TreeWalk::Mode::Remove, path);
  Status st = walk.run();
  progress.removed += walk.removed();
  if (!st && core::isNotExist(st.error()) && walk.removed() == 0) return {};
  return st;
}

Status removeCopy(const std::string& path) {
  TreeWalk walk(TreeWalk::Mode::RemoveCopy, path);
  Status st = walk.run();
  if (!st && core::isNotExist(st.error()) && walk.removed() == 0) return {};
  return st;
}

Status checkRemovable(const std::string& path) { return TreeWalk(TreeWalk::Mode::Check, path).run(); }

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
