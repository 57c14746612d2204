// Looking inside a folder through its descriptor: the stat data of its
// entries (nanosecond times, inode, size), its listing and bounded reads of
// its regular files, never through a link. Used where a tree is compared
// with what was recorded of it, entry by entry, without walking paths again.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/file.hpp"

namespace vr::platform {

// What lstat(2) says of one entry.
struct StatData {
  EntryKind kind = EntryKind::Unknown;  // Dir, Regular, Symlink or Other (never Unknown once filled)
  uint32_t mode = 0;                    // permission bits (07777)
  uint64_t size = 0;
  uint64_t ino = 0;
  uint64_t dev = 0;
  int64_t mtimeNs = 0;  // modification time, nanoseconds since the epoch
  int64_t ctimeNs = 0;  // status change time, nanoseconds since the epoch
};

// lstat(2) of `path`.
core::Result<StatData> lstatData(const std::string& path);

// A folder opened for reading (O_DIRECTORY, O_NOFOLLOW: a link in the folder's
// place is refused with ELOOP or ENOTDIR). Closed with the object.
class DirHandle {
 public:
  static core::Result<DirHandle> open(const std::string& path);
  // The folder `name` inside this one, never through a link.
  core::Result<DirHandle> openAt(const std::string& name) const;

  DirHandle(DirHandle&& other) noexcept;
  DirHandle& operator=(DirHandle&& other) noexcept;
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  ~DirHandle();

  const std::string& path() const { return path_; }
  // fstat(2) of the folder itself.
  core::Result<StatData> stat() const;
  // lstat of `rel` (one name, or a relative path below this folder).
  core::Result<StatData> statAt(const std::string& rel) const;
  // The entry names (without "." and ".."), sorted.
  core::Result<std::vector<std::string>> names() const;
  // The regular file `name` when it holds at most `maxBytes`: opened without
  // following a link and without blocking (a FIFO is refused, never waited
  // on); anything but a regular file is an error.
  core::Result<std::string> readRegularAt(const std::string& name, size_t maxBytes) const;

 private:
  DirHandle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// Appends `data` to `path` with one write(2) (O_APPEND; created with `mode`
// when missing, never through a link in its place).
core::Status appendToFile(const std::string& path, std::string_view data, mode_t mode);

}  // namespace vr::platform
