// platform/file.hpp on Windows: the W functions and handles of
// platform/win/handle.hpp. A link (a junction or a symbolic link) is never
// followed where the Linux side would not follow one: entries are opened as
// themselves (FILE_FLAG_OPEN_REPARSE_POINT) and told apart by their
// attributes and reparse tag. Windows has no permission bits: a folder reads
// as 0777, a file as 0666, or 0444 when it is read-only; setting a mode
// without any write bit makes the entry read-only. What is the same on Linux
// is platform/file_shared.cpp and platform/file_shared.hpp.
#include "platform/file.hpp"
#include "platform/file_shared.hpp"

// clang-format off
#include <windows.h>
#include <winternl.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "platform/path.hpp"
#include "platform/win/handle.hpp"
#include "platform/win/text.hpp"

namespace vr::platform {

namespace {

using win::Handle;
using win::HandleInfo;

core::Error opError(std::string_view op, const std::string& path, DWORD code) {
  return win::windowsError(fmt::format("{} {}", op, path), code);
}

core::Error lastOpError(std::string_view op, const std::string& path) { return opError(op, path, GetLastError()); }

mode_t modeOf(const HandleInfo& info) {
  if (info.isDir()) return 0777;
  return (info.attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
}

FileInfo toInfo(const HandleInfo& info) {
  FileInfo fi;
  fi.isSymlink = info.isLink();
  fi.isDir = !fi.isSymlink && info.isDir();
  fi.isRegular = !fi.isSymlink && !fi.isDir;
  fi.mode = modeOf(info);
  fi.dev = info.volume;
  fi.ino = info.index;
  fi.size = fi.isDir ? 0 : info.size;
  return fi;
}

Result<FileInfo> statHandle(const std::string& path, bool follow) {
  auto h = win::openPath(path, FILE_READ_ATTRIBUTES, follow, follow ? "stat" : "lstat");
  if (!h) return core::fail(h.error());
  auto info = win::handleInfo(h->get(), path);
  if (!info) return core::fail(info.error());
  return toInfo(*info);
}

// The read-only attribute as the mode says: set when no write bit is.
Status applyMode(const std::string& path, mode_t mode, bool follow) {
  auto h = win::openPath(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, follow, "chmod");
  if (!h) return core::fail(h.error());
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(h->get(), FileBasicInfo, &basic, sizeof basic))
    return core::fail(lastOpError("chmod", path));
  DWORD attributes = basic.FileAttributes;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};  // a folder's read-only flag means nothing
  if ((mode & 0222) == 0)
    attributes |= FILE_ATTRIBUTE_READONLY;
  else
    attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (attributes == basic.FileAttributes) return {};
  basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  if (!SetFileInformationByHandle(h->get(), FileBasicInfo, &basic, sizeof basic))
    return core::fail(lastOpError("chmod", path));
  return {};
}

// A C runtime descriptor over `h` (which it then owns), as TempFile keeps one.
Result<int> toFd(Handle h, const std::string& path) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h.get()), _O_BINARY | _O_RDWR);
  if (fd < 0) return core::fail(opError("open", path, ERROR_TOO_MANY_OPEN_FILES));
  h.release();
  return fd;
}

HANDLE fdHandle(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

Status writeHandle(HANDLE h, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(h, data.data(), want, &wrote, nullptr)) return core::fail(lastOpError("write", path));
    if (wrote == 0) return core::fail(opError("write", path, ERROR_WRITE_FAULT));
    data.remove_prefix(wrote);
  }
  return {};
}

}  // namespace

Result<FileInfo> statPath(const std::string& path) { return statHandle(path, true); }

Result<FileInfo> lstatPath(const std::string& path) { return statHandle(path, false); }

Result<std::string> readFile(const std::string& path, size_t maxBytes, FinalLink link) {
  auto h = win::openPath(path, GENERIC_READ, link == FinalLink::Follow);
  if (!h) return core::fail(h.error());
  // A pipe, a console or a device: only files on disk are read.
  if (GetFileType(h->get()) != FILE_TYPE_DISK) return core::fail(core::errorf("read {}: not a regular file", path));
  auto info = win::handleInfo(h->get(), path);
  if (!info) return core::fail(info.error());
  if (info->isLink()) return core::fail(opError("open", path, ERROR_CANT_RESOLVE_FILENAME));
  if (info->isDir()) return core::fail(core::sysError(fmt::format("read {}", path), EISDIR));
  auto readSome = [&](char* into, size_t size) -> Result<size_t> {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (!ReadFile(h->get(), into, want, &n, nullptr)) return core::fail(lastOpError("read", path));
    return size_t{n};
  };
  return readBounded(path, info->size, maxBytes, readSome);
}

Result<TempFile> createTemp(const std::string& dir, std::string_view pattern, mode_t mode) {
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = joinPath(dir, fillPattern(pattern));
    auto h = win::openPath(path, GENERIC_READ | GENERIC_WRITE | DELETE, false, "open", CREATE_NEW,
                           (mode & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
    if (h) {
      auto fd = toFd(std::move(*h), path);
      if (!fd) return core::fail(fd.error());
      return TempFile{path, *fd};
    }
    if (h.error().sysError() != std::errc::file_exists) return core::fail(h.error());
  }
  return core::fail(core::errorf("open {}: too many existing temporary files", joinPath(dir, pattern)));
}

Result<std::string> createTempDir(const std::string& dir, std::string_view pattern) {
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = joinPath(dir, fillPattern(pattern));
    if (CreateDirectoryW(win::toUtf16(path).c_str(), nullptr)) return path;
    const DWORD err = GetLastError();
    if (err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS) return core::fail(opError("mkdir", path, err));
  }
  return core::fail(core::errorf("mkdir {}: too many existing temporary folders", joinPath(dir, pattern)));
}

Status writeAll(int fd, std::string_view data, const std::string& pathForMessages) {
  const HANDLE h = fdHandle(fd);
  if (h == INVALID_HANDLE_VALUE) return core::fail(opError("write", pathForMessages, ERROR_INVALID_HANDLE));
  return writeHandle(h, data, pathForMessages);
}

Status closeFd(int fd, const std::string& pathForMessages) {
  if (_close(fd) != 0) return core::fail(core::sysError(fmt::format("close {}", pathForMessages), errno));
  return {};
}

Status writeFile(const std::string& path, std::string_view data, mode_t mode) {
  // The read-only attribute goes only after the bytes are in.
  auto h = win::openPath(path, GENERIC_WRITE, true, "open", OPEN_ALWAYS);
  if (!h) return core::fail(h.error());
  if (!SetEndOfFile(h->get())) return core::fail(lastOpError("write", path));
  if (auto st = writeHandle(h->get(), data, path); !st) return st;
  h->reset();
  return applyMode(path, mode, true);
}

Status createFile(const std::string& path, std::string_view data, mode_t mode) {
  auto h = win::openPath(path, GENERIC_WRITE, false, "open", CREATE_NEW);
  if (!h) return core::fail(h.error());
  if (auto st = writeHandle(h->get(), data, path); !st) return st;
  h->reset();
  if ((mode & 0222) == 0) return applyMode(path, mode, false);
  return {};
}

Status lookThenRename(const std::string& from, const std::string& to) {
  if (lstatPath(to)) return core::fail(core::sysError(fmt::format("rename {} {}", from, to), EEXIST));
  return renamePath(from, to);
}

Status renameNoReplace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the system refuses an existing target.
  if (MoveFileExW(win::toUtf16(from).c_str(), win::toUtf16(to).c_str(), 0)) return {};
  return core::fail(win::lastError(fmt::format("rename {} {}", from, to)));
}

Status renamePath(const std::string& from, const std::string& to) { return win::moveReplacing(from, to); }

Status removeFile(const std::string& path) {
  // The entry itself, a link included; never a folder that is not a link.
  auto h = win::openPath(path, DELETE | FILE_READ_ATTRIBUTES, false, "remove");
  if (!h) return core::fail(h.error());
  auto info = win::handleInfo(h->get(), path);
  if (!info) return core::fail(info.error());
  if (info->isDir() && !info->isLink()) return core::fail(opError("remove", path, ERROR_ACCESS_DENIED));
  return win::deleteOpened(h->get(), path);
}

namespace {

// A walk over a folder tree, removing it or checking that it could be
// removed, as the Linux one does: every entry is opened relative to the
// folder holding it, by one name and without following a link (a link is
// removed as itself), and the folders on the way down stay open, so a folder
// renamed or replaced while the walk runs cannot lead it out of the tree.
class TreeWalk {
 public:
  enum class Mode { Remove, Check };
  TreeWalk(Mode mode, const std::string& path) : mode_(mode), path_(path) {}

  Status run() {
    const std::string parentPath = dirName(path_);
    auto parent = win::openPath(parentPath, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, true);
    if (!parent) return core::fail(parent.error());
    std::vector<Level> stack;
    auto top = open(parent->get(), baseName(path_), path_);
    if (!top) return core::fail(top.error());
    if (!top->isFolder) return remove(top->handle, path_);
    stack.push_back(std::move(*top));
    while (!stack.empty()) {
      Level& level = stack.back();
      if (!level.listed) {
        level.listed = true;
        auto st = win::forEachEntry(level.handle.get(), level.path, [&](std::string_view name, DWORD, uint32_t) {
          level.names.emplace_back(name);
          return Status{};
        });
        if (!st) return st;
      }
      if (!level.names.empty()) {
        const std::string name = std::move(level.names.back());
        level.names.pop_back();
        const std::string path = level.path + "\\" + name;
        auto entry = open(level.handle.get(), name, path);
        if (!entry) {
          if (core::isNotExist(entry.error())) continue;  // gone meanwhile
          return core::fail(entry.error());
        }
        if (entry->isFolder) {
          stack.push_back(std::move(*entry));
        } else if (auto st = remove(entry->handle, path); !st) {
          return st;
        }
        continue;
      }
      // Empty now: the folder goes, then its parent is worked on again.
      Level done = std::move(stack.back());
      stack.pop_back();
      if (auto st = remove(done.handle, done.path); !st) return st;
    }
    return {};
  }

  uint64_t removed() const { return removed_; }

 private:
  struct Level {
    Handle handle;
    std::string path;
    bool isFolder = false;
    bool listed = false;
    std::vector<std::string> names;  // entries still to go through, the last one first
  };

  core::Result<Level> open(HANDLE dir, const std::string& name, const std::string& path) {
    ACCESS_MASK access = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
    // A folder is listed through the same handle; a file or link is opened
    // without asking to list it.
    auto h = win::openAt(dir, name, access | FILE_LIST_DIRECTORY, FILE_DIRECTORY_FILE, FILE_OPEN, path, "unlinkat");
    bool folder = true;
    if (!h) {
      h = win::openAt(dir, name, access, 0, FILE_OPEN, path, "unlinkat");
      folder = false;
    }
    if (!h) return core::fail(mode_ == Mode::Check ? notRemovable(path, h.error()) : h.error());
    auto info = win::handleInfo(h->get(), path);
    if (!info) return core::fail(info.error());
    Level level;
    level.handle = std::move(*h);
    level.path = path;
    level.isFolder = folder && info->isDir() && !info->isReparsePoint();
    return level;
  }

  Status remove(Handle& h, const std::string& path) {
    if (mode_ == Mode::Check) return {};
    if (auto st = win::deleteOpened(h.get(), path); !st) return st;
    h.reset();
    ++removed_;
    return {};
  }

  static core::Error notRemovable(const std::string& path, const core::Error& cause) {
    if (!core::isPermission(cause)) return cause;
    return core::sysError(fmt::format("cannot remove what {} holds", dirName(path)), EACCES);
  }

  Mode mode_;
  std::string path_;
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

// Read-only entries go with removeAll already.
Status removeCopy(const std::string& path) { return removeAll(path); }

Status checkRemovable(const std::string& path) { return TreeWalk(TreeWalk::Mode::Check, path).run(); }

Status mkdirAll(const std::string& path, mode_t mode) {
  if (auto fi = statPath(path)) {
    if (fi->isDir) return {};
    return core::fail(core::sysError(fmt::format("mkdir {}", path), ENOTDIR));
  }
  const std::string parent = dirName(path);
  if (parent != path && parent != ".") {
    if (auto st = mkdirAll(parent, mode); !st) return st;
  }
  if (!CreateDirectoryW(win::toUtf16(path).c_str(), nullptr)) {
    const DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS) {
      if (auto fi = statPath(path); fi && fi->isDir) return {};
    }
    return core::fail(opError("mkdir", path, err));
  }
  return {};
}

Status mkdirOne(const std::string& path, mode_t) {
  if (!CreateDirectoryW(win::toUtf16(path).c_str(), nullptr)) return core::fail(lastOpError("mkdir", path));
  return {};
}

Status chmodPath(const std::string& path, mode_t mode) { return applyMode(path, mode, true); }

Result<std::vector<DirEntry>> listDirEntries(const std::string& path) {
  auto h = win::openPath(path, FILE_LIST_DIRECTORY | SYNCHRONIZE, true);
  if (!h) return core::fail(h.error());
  std::vector<DirEntry> entries;
  auto st = win::forEachEntry(h->get(), path, [&](std::string_view name, DWORD attributes, uint32_t tag) {
    EntryKind kind = EntryKind::Regular;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      // A name surrogate (a junction, a symbolic link) is a link; a listing
      // without the tag leaves the kind to a look at the entry.
      if ((tag & 0x20000000) != 0)
        kind = EntryKind::Symlink;
      else if (tag == 0)
        kind = EntryKind::Unknown;
      else
        kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Dir : EntryKind::Regular;
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      kind = EntryKind::Dir;
    } else if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
      kind = EntryKind::Other;
    }
    entries.push_back(DirEntry{std::string(name), kind});
    return Status{};
  });
  if (!st) return core::fail(st.error());
  return entries;
}

Result<std::string> realPath(const std::string& p) {
  auto h = win::openPath(p, FILE_READ_ATTRIBUTES, true, "realpath");
  if (!h) return core::fail(h.error());
  return win::finalPath(h->get(), p);
}

Result<std::string> resolvedPath(const std::string& p) {
  auto abs = absPath(p);
  if (!abs) return core::fail(abs.error());
  std::string cur = *abs;
  std::string rest;
  for (;;) {
    auto real = realPath(cur);
    if (real) return rest.empty() ? *real : joinPath(*real, rest);
    const std::string parent = dirName(cur);
    if (!core::isNotExist(real.error()) || parent == cur) return core::fail(real.error());
    rest = rest.empty() ? baseName(cur) : joinPath(baseName(cur), rest);
    cur = parent;
  }
}

}  // namespace vr::platform
