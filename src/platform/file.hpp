// System calls on files and folders, with error results. Every message names
// the path and the system's reason ("open /x/y: No such file or directory"), and the error
// keeps the system error code so callers can test isNotExist / isPermission.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vr::platform {

using core::Result;
using core::Status;

struct FileInfo {
  bool isDir = false;
  bool isRegular = false;
  bool isSymlink = false;
  mode_t mode = 0;  // permission bits only (0777)
  // The file's identity: two entries are the same file exactly when both
  // are equal. On Linux the device and inode numbers; on Windows the volume
  // serial number and the 64-bit file index (the C runtime's ino_t has 16
  // bits there, too few to tell files apart).
  uint64_t dev = 0;
  uint64_t ino = 0;
  uint64_t size = 0;
};

// Status of `path`, following links. A missing path gives an isNotExist error.
Result<FileInfo> statPath(const std::string& path);
// Status of `path` itself, not following a final link.
Result<FileInfo> lstatPath(const std::string& path);

// Whether readFile follows a link in the path's last place.
enum class FinalLink { Follow, Refuse };

// The whole file, when it is a regular file of at most `maxBytes`. The only
// way the program reads a file: every reader says how much its kind of file
// may hold. The file is opened without waiting (a FIFO never blocks the
// program) and looked at through the opened descriptor: a folder is the
// system's error ("read <path>: Is a directory"), anything else that is not a
// regular file (a FIFO, a device) is "read <path>: not a regular file", and a
// file past the limit is "read <path>: larger than <maxBytes> bytes", refused
// by its size before anything is read (a sparse file of terabytes costs
// nothing) or when it grows past the limit while it is read. A missing file
// gives an isNotExist error. With FinalLink::Refuse a link in the last place
// is an error (ELOOP).
Result<std::string> readFile(const std::string& path, size_t maxBytes, FinalLink link = FinalLink::Follow);

// A file created exclusively in `dir` from `pattern`, whose last '*' is
// replaced by a random decimal number; never reuses an existing name.
struct TempFile {
  std::string path;
  int fd = -1;
};
Result<TempFile> createTemp(const std::string& dir, std::string_view pattern, mode_t mode);
// A folder created exclusively in `dir` from `pattern` (same naming), mode 0700.
Result<std::string> createTempDir(const std::string& dir, std::string_view pattern);

// Writes every byte, retrying short writes.
Status writeAll(int fd, std::string_view data, const std::string& pathForMessages);
Status closeFd(int fd, const std::string& pathForMessages);

// Writes `data` to `path`, created or truncated, with `mode` (applied with chmod,
// so the umask does not narrow it).
Status writeFile(const std::string& path, std::string_view data, mode_t mode);

// Creates `path` exclusively and writes `data` with `mode` (whatever the
// umask). Never follows or replaces anything at `path`: an existing entry,
// a link included, is an error with EEXIST.
Status createFile(const std::string& path, std::string_view data, mode_t mode);

// rename(2) that never replaces: an existing `to` (of any kind) is an error
// with EEXIST. Where the file system cannot refuse atomically, it looks
// first and then renames.
Status renameNoReplace(const std::string& from, const std::string& to);

// What renameNoReplace does where the file system cannot refuse atomically
// (renameat2 answers EINVAL or ENOSYS): an existing `to` is EEXIST, else
// rename(2).
Status lookThenRename(const std::string& from, const std::string& to);

// rename(2): replaces an existing target file.
Status renamePath(const std::string& from, const std::string& to);
// unlink(2) of a file or link. A missing path is an isNotExist error.
Status removeFile(const std::string& path);
// The path and everything below it; links are removed, never followed.
// A nonexistent path is considered successful. Trees of any depth are
// removed, also where their paths are longer than the system takes (PATH_MAX):
// the walk goes from folder to folder by descriptor and name, holding a few
// descriptors whatever the depth, and stops at the first entry it cannot
// remove, or when a folder on its way is moved elsewhere while it runs.
Status removeAll(const std::string& path);
// What removeAll got done, also when it failed.
struct RemoveProgress {
  uint64_t removed = 0;  // entries removed (files, links, folders)
};
Status removeAll(const std::string& path, RemoveProgress& progress);
// removeAll for a tree this process made itself (a copy it takes back): a
// folder of it that its owner cannot list, write or enter is given 0700
// before it is emptied, so that the copy of a read-only folder goes too.
// Never for what someone else made.
Status removeCopy(const std::string& path);
// Whether removeAll could remove `path` whole as far as permissions tell:
// the folder holding it writable and searchable, and every folder of the
// tree readable, writable and searchable by this process (its effective
// ids). Walks as removeAll does and changes nothing. The error names the
// first folder that is not ("cannot remove what <folder> holds: Permission
// denied"). What it cannot tell (a sticky folder, an immutable file, a
// failing disk) still makes removeAll fail.
Status checkRemovable(const std::string& path);
// The folder and any missing parents, each created with `mode`. An existing
// folder is success; an existing non-folder is an error.
Status mkdirAll(const std::string& path, mode_t mode);
// mkdir(2) of one level; fails when the name exists.
Status mkdirOne(const std::string& path, mode_t mode);
Status chmodPath(const std::string& path, mode_t mode);
// Entry names directly inside `path` (without "." and ".."), sorted by name.
Result<std::vector<std::string>> listDir(const std::string& path);

// What the folder listing says an entry is, without a look at the entry
// itself: a link is a link (never what it leads to). Unknown where the file
// system does not say; the caller then looks with lstat.
enum class EntryKind { Unknown, Dir, Symlink, Regular, Other };
struct DirEntry {
  std::string name;
  EntryKind kind = EntryKind::Unknown;
};
// The entries of listDir with the kind of each, from the same reading of the
// folder, in the order the folder gives them (not sorted).
Result<std::vector<DirEntry>> listDirEntries(const std::string& path);

// Real path of `p` with every link resolved.
Result<std::string> realPath(const std::string& p);
// The folder `p` names once every link is resolved, also before it exists:
// the real path of its nearest existing ancestor joined with the rest of the
// (cleaned) path. Equals cleanPath(p) for an absolute path without links.
Result<std::string> resolvedPath(const std::string& p);

}  // namespace vr::platform
