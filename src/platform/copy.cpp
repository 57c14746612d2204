/*
 * Copies one entry, and for a folder everything under it, to a new path, working through folder
 * descriptors with the openat family of calls and never following symbolic links. copyTree opens
 * the two parent folders and passes the base names to copyAt, which lstats the entry, charges one
 * entry to the budget and acts on its type: copyDir makes the folder and runs copyAt for each name
 * in it, copyFile copies the bytes through copyData and copyRange, links and FIFOs are made anew,
 * sockets and devices are skipped. Each opened entry must be the inode and device the lstat saw,
 * and each byte read is charged to the shared budget.
 */
#include "platform/copy.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "platform/file.hpp"
#include "platform/path.hpp"

namespace vr::platform {

namespace {

// Errors with the context "<op> <path>", as in the rest of the platform code.
core::Error sysErr(std::string_view op, const std::string& path, int err) {
  return core::sysError(fmt::format("{} {}", op, path), err);
}

// Closes a descriptor when the scope ends.
struct Fd {
  // Closes the descriptor it owns once; code that closes it itself sets fd to -1 first so the
  // destructor does not close it again.
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// The budget is shared by the whole tree, so running out stops the copy with what was made so far
// left in place.
core::Error overBudget(const std::string& path) { return core::errorf("copy {}: more than the copy may take", path); }

core::Status copyAt(int srcDir, const std::string& srcName, int dstDir, const std::string& dstName,
                    const std::string& srcPath, CopyBudget& budget);

// Copies [from, to) of `in` to the same offsets of `out`, counting the bytes
// against the budget. `to` is nullopt for "up to the end".
core::Status copyRange(int in, int out, off_t from, std::optional<off_t> to, const std::string& srcPath,
                       const std::string& dstName, CopyBudget& budget, off_t& end) {
  char buf[65536];
  off_t at = from;
  while (!to || at < *to) {
    size_t want = sizeof buf;
    // Each read is capped at the bytes left in the range: from 0 to 100000 reads 65536, then
    // 34464.
    if (to) want = static_cast<size_t>(std::min<off_t>(*to - at, static_cast<off_t>(sizeof buf)));
    ssize_t n = ::pread(in, buf, want, at);
    if (n < 0) {
      // EAGAIN is retried as well, the source being opened with O_NONBLOCK.
      if (errno == EINTR || errno == EAGAIN) continue;
      return core::fail(sysErr("read", srcPath, errno));
    }
    // End of file: a file that shrank since its extents were found stops the range early.
    if (n == 0) break;
    // Checked before writing, so a read that would exceed the budget writes none of its bytes.
    if (static_cast<uint64_t>(n) > budget.bytes) return core::fail(overBudget(srcPath));
    budget.bytes -= static_cast<uint64_t>(n);
    // pwrite may write fewer bytes than asked; it is repeated at the matching offsets until all n
    // are written.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::pwrite(out, buf + done, static_cast<size_t>(n - done), at + done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return core::fail(sysErr("write", dstName, errno));
      }
      done += w;
    }
    at += n;
  }
  // The furthest offset written over every range, later the least length of the copy.
  end = std::max(end, at);
  return {};
}

// The bytes of `in` into the empty file `out`. Holes stay holes: only the
// stretches of data the file system reports are read, written and counted
// against the budget, and the copy is then given the length of the original.
// Where the file system cannot tell data from holes, every byte is copied.
core::Status copyData(int in, int out, const std::string& srcPath, const std::string& dstName, CopyBudget& budget) {
  off_t end = 0;
  off_t at = 0;
  for (;;) {
    const off_t data = ::lseek(in, at, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // no data past `at`: the rest is a hole
      // Only the first seek falls back: EINVAL or EOPNOTSUPP means the file system cannot find
      // data, and the whole file is copied from 0.
      if (at == 0 && (errno == EINVAL || errno == EOPNOTSUPP))
        return copyRange(in, out, 0, std::nullopt, srcPath, dstName, budget, end);
      return core::fail(sysErr("seek", srcPath, errno));
    }
    const off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0) return core::fail(sysErr("seek", srcPath, errno));
    if (auto copied = copyRange(in, out, data, hole, srcPath, dstName, budget, end); !copied) return copied;
    // Guards against a hole found at or before its data, which would never move `at` forward.
    if (hole <= data) break;
    at = hole;
  }
  struct stat st {};
  if (::fstat(in, &st) != 0) return core::fail(sysErr("stat", srcPath, errno));
  // A trailing hole is not written, so the length comes from the original: a 1 MiB file with data
  // only in its first 4096 bytes gives end 4096, st_size 1048576, and ftruncate extends the copy
  // to 1 MiB.
  end = std::max(end, st.st_size);
  if (::ftruncate(out, end) != 0) return core::fail(sysErr("truncate", dstName, errno));
  return {};
}

core::Status copyFile(int srcDir, const std::string& srcName, int dstDir, const std::string& dstName,
                      const std::string& srcPath, const struct stat& seen, CopyBudget& budget) {
  // O_NONBLOCK: should the entry have become a FIFO since it was looked at,
  // opening it does not wait for a writer.
  Fd in(::openat(srcDir, srcName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.fd < 0) return core::fail(sysErr("open", srcPath, errno));
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return core::fail(sysErr("stat", srcPath, errno));
  // Catches an entry replaced, or made something other than a regular file, between copyAt's lstat
  // and this open.
  if (!S_ISREG(st.st_mode) || st.st_ino != seen.st_ino || st.st_dev != seen.st_dev)
    return core::fail(core::errorf("copy {}: it changed while it was copied", srcPath));
  // An existing destination fails with EEXIST; the file is private (0600) while written and gets
  // its own mode after.
  Fd out(::openat(dstDir, dstName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.fd < 0) return core::fail(sysErr("open", dstName, errno));
  if (auto copied = copyData(in.fd, out.fd, srcPath, dstName, budget); !copied) return copied;
  // Only the permission bits are kept; setuid, setgid and sticky bits are dropped.
  if (::fchmod(out.fd, st.st_mode & 0777) != 0) return core::fail(sysErr("chmod", dstName, errno));
  // Times are set after the data, since writing would change the modification time; a failure is
  // ignored.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  (void)::futimens(out.fd, times);
  // The close error is reported, with fd already given up so the destructor does not close it
  // twice.
  if (::close(out.fd) != 0) {
    out.fd = -1;
    return core::fail(sysErr("close", dstName, errno));
  }
  out.fd = -1;
  return {};
}

core::Status copyDir(int srcDir, const std::string& srcName, int dstDir, const std::string& dstName,
                     const std::string& srcPath, const struct stat& seen, CopyBudget& budget) {
  Fd in(::openat(srcDir, srcName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (in.fd < 0) return core::fail(sysErr("open", srcPath, errno));
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return core::fail(sysErr("stat", srcPath, errno));
  if (st.st_ino != seen.st_ino || st.st_dev != seen.st_dev)
    return core::fail(core::errorf("copy {}: it changed while it was copied", srcPath));
  // Made 0700 so the children can be created inside; the source's mode comes after them, so a 0555
  // folder can still be filled.
  if (::mkdirat(dstDir, dstName.c_str(), 0700) != 0) return core::fail(sysErr("mkdir", dstName, errno));
  Fd out(::openat(dstDir, dstName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (out.fd < 0) return core::fail(sysErr("open", dstName, errno));

  std::vector<std::string> names;
  {
    // A duplicate, because closedir closes the descriptor fdopendir was given while in.fd is still
    // needed for the children.
    int listFd = ::dup(in.fd);
    if (listFd < 0) return core::fail(sysErr("open", srcPath, errno));
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
      int err = errno;
      ::close(listFd);
      return core::fail(sysErr("open", srcPath, err));
    }
    // readdir returns null both at the end and on an error, so errno is cleared before each call
    // to tell them apart.
    errno = 0;
    while (struct dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
      errno = 0;
    }
    int err = errno;
    ::closedir(dir);
    if (err != 0) return core::fail(sysErr("readdirent", srcPath, err));
  }
  // Children are copied after the listing is closed, through in.fd and out.fd; the first failing
  // child ends the whole copy.
  for (const std::string& name : names)
    if (auto st2 = copyAt(in.fd, name, out.fd, name, joinPath(srcPath, name), budget); !st2) return st2;
  // Mode and times last, as creating the children changes the folder's modification time.
  if (::fchmod(out.fd, st.st_mode & 0777) != 0) return core::fail(sysErr("chmod", dstName, errno));
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  (void)::futimens(out.fd, times);
  return {};
}

core::Status copyAt(int srcDir, const std::string& srcName, int dstDir, const std::string& dstName,
                    const std::string& srcPath, CopyBudget& budget) {
  struct stat st {};
  if (::fstatat(srcDir, srcName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return core::fail(sysErr("lstat", srcPath, errno));
  // Charged after the lstat and before the type is known, so a skipped socket or device also costs
  // one entry.
  if (budget.entries == 0) return core::fail(overBudget(srcPath));
  --budget.entries;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (S_ISDIR(st.st_mode)) return copyDir(srcDir, srcName, dstDir, dstName, srcPath, st, budget);
  if (S_ISREG(st.st_mode)) return copyFile(srcDir, srcName, dstDir, dstName, srcPath, st, budget);
  if (S_ISLNK(st.st_mode)) {
    // One byte more than st_size: a result that fills the buffer may be cut short, so the buffer
    // is doubled and the read repeated (st_size 10 reads into 11 bytes; 11 read means try 22).
    std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
    for (;;) {
      ssize_t n = ::readlinkat(srcDir, srcName.c_str(), target.data(), target.size());
      if (n < 0) return core::fail(sysErr("readlink", srcPath, errno));
      if (static_cast<size_t>(n) < target.size()) {
        target.resize(static_cast<size_t>(n));
        break;
      }
      if (target.size() > 65536) return core::fail(overBudget(srcPath));
      target.resize(target.size() * 2);
    }
    if (::symlinkat(target.c_str(), dstDir, dstName.c_str()) != 0) return core::fail(sysErr("symlink", dstName, errno));
    (void)::utimensat(dstDir, dstName.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return {};
  }
  if (S_ISFIFO(st.st_mode)) {
    if (::mkfifoat(dstDir, dstName.c_str(), st.st_mode & 0777) != 0)
      return core::fail(sysErr("mkfifo", dstName, errno));
    (void)::fchmodat(dstDir, dstName.c_str(), st.st_mode & 0777, 0);
    (void)::utimensat(dstDir, dstName.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return {};
  }
  return {};  // a socket or a device node: nothing to keep
}

}  // namespace

// `to` must not exist while its parent folder must; srcPath begins as `from` and grows with each
// name for the messages.
core::Status copyTree(const std::string& from, const std::string& to, CopyBudget& budget) {
  Fd srcDir(::open(dirName(from).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (srcDir.fd < 0) return core::fail(sysErr("open", dirName(from), errno));
  Fd dstDir(::open(dirName(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dstDir.fd < 0) return core::fail(sysErr("open", dirName(to), errno));
  return copyAt(srcDir.fd, baseName(from), dstDir.fd, baseName(to), from, budget);
}

}  // namespace vr::platform
