/*
 * Linux versions of the file and path calls, each turning a failing call's errno into a core error
 * whose message names the operation and the path. Temporary entries get names from a pattern with
 * random digits and are retried until an exclusive create succeeds. Create and mkdir calls follow
 * up with chmod when the process umask, read once from /proc and cached, would narrow the mode.
 * The path helpers (cleanPath, joinPath, dirName, baseName) work only on the text and never touch
 * the file system; resolvedPath combines them with realpath.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <random>

#include <fmt/format.h>

namespace vr::platform {

namespace {

// The message reads "<op> <path>" and sysError keeps `err`, so callers can still test the kind of
// failure.
core::Error errnoError(std::string_view op, const std::string& path, int err) {
  return core::sysError(fmt::format("{} {}", op, path), err);
}

FileInfo toInfo(const struct stat& st) {
  FileInfo fi;
  fi.isDir = S_ISDIR(st.st_mode);
  fi.isRegular = S_ISREG(st.st_mode);
  fi.isSymlink = S_ISLNK(st.st_mode);
  // Keeps the setuid, setgid and sticky bits as well as the permission bits: st_mode 0100644 gives
  // 0644.
  fi.mode = st.st_mode & 07777;
  fi.dev = st.st_dev;
  fi.ino = st.st_ino;
  fi.size = static_cast<uint64_t>(st.st_size);
  return fi;
}

// Each thread seeds its own generator from random_device mixed with the clock. The modulo keeps
// 0..9999999999, printed without leading zeros, so the length of the digits varies.
std::string randomDigits() {
  thread_local std::mt19937_64 rng(std::random_device{}() ^
                                   static_cast<uint64_t>(nowUnixNanos()));
  return std::to_string(rng() % 10000000000ULL);
}

// Only the last '*' is replaced: "a*b*.tmp" gives "a*b" followed by the digits and ".tmp"; with no
// '*' the digits are appended.
std::string fillPattern(std::string_view pattern) {
  auto star = pattern.rfind('*');
  if (star == std::string_view::npos) return std::string(pattern) + randomDigits();
  return std::string(pattern.substr(0, star)) + randomDigits() + std::string(pattern.substr(star + 1));
}

}  // namespace

Result<FileInfo> statPath(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return core::fail(errnoError("stat", path, errno));
  return toInfo(st);
}

Result<FileInfo> lstatPath(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return core::fail(errnoError("lstat", path, errno));
  return toInfo(st);
}

// Reads the whole file in 64 KiB pieces with no size bound, retrying reads cut short by a signal.
// errno is saved before close, which may change it.
Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return core::fail(errnoError("open", path, errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return core::fail(errnoError("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<TempFile> createTemp(const std::string& dir, std::string_view pattern, mode_t mode) {
  // O_EXCL makes each attempt fail with EEXIST on a taken name, so an existing file is never
  // opened. Any other error ends the loop at once.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = joinPath(dir, fillPattern(pattern));
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      ::fchmod(fd, mode);
      return TempFile{path, fd};
    }
    if (errno != EEXIST) return core::fail(errnoError("open", path, errno));
  }
  // The message shows the unfilled pattern, because no single name is to blame.
  return core::fail(core::errorf("open {}: too many existing temporary files", joinPath(dir, pattern)));
}

Result<std::string> createTempDir(const std::string& dir, std::string_view pattern) {
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = joinPath(dir, fillPattern(pattern));
    // mkdir fails with EEXIST when the name is taken, which is what makes the loop retry.
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return core::fail(errnoError("mkdir", path, errno));
  }
  return core::fail(core::errorf("mkdir {}: too many existing temporary folders", joinPath(dir, pattern)));
}

// A write may take only part of the data; remove_prefix drops what was written so the next call
// sends the rest.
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

// The static lambda runs on the first call only, and every later call returns its result. nullopt
// means the umask is unknown: /proc unreadable, no "Umask:" line, no octal digits, or a value
// above 0777.
std::optional<mode_t> processUmask() {
  // umask(2) cannot be read without setting it (a race with other threads);
  // Linux reports it in /proc/self/status. The program never changes it.
  static const std::optional<mode_t> mask = []() -> std::optional<mode_t> {
    auto status = readFile("/proc/self/status");
    if (!status) return std::nullopt;
    std::string_view text = *status;
    size_t at = text.find("\nUmask:");
    if (at == std::string_view::npos) return std::nullopt;
    // Skips the seven characters of "\nUmask:". A line "Umask:\t0022" then parses as octal 022.
    at += 7;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    mode_t value = 0;
    size_t digits = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '7'; ++at, ++digits) value = value * 8 + (text[at] - '0');
    if (digits == 0 || value > 0777) return std::nullopt;
    return value;
  }();
  return mask;
}

namespace {

// Whether a file or folder created with `mode` gets exactly that mode.
bool umaskKeeps(mode_t mode) {
  auto mask = processUmask();
  // An unknown umask counts as narrowing. With umask 022, mode 0600 is kept (0600 & 022 == 0) but
  // 0666 is not (0666 & 022 == 022).
  return mask && (mode & *mask) == 0;
}

}  // namespace

Status createFile(const std::string& path, std::string_view data, mode_t mode) {
  // With O_CREAT|O_EXCL an existing entry, a link included, fails with EEXIST; O_NOFOLLOW adds the
  // same refusal for a final link.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return core::fail(errnoError("open", path, errno));
  if (auto st = writeAll(fd, data, path); !st) {
    ::close(fd);
    return st;
  }
  // fchmod runs only when the umask may have narrowed `mode`, so the usual case skips a system
  // call.
  if (!umaskKeeps(mode) && ::fchmod(fd, mode) != 0) {
    int err = errno;
    ::close(fd);
    return core::fail(errnoError("chmod", path, err));
  }
  return closeFd(fd, path);
}

namespace {
// Tests set this flag to drive renameNoReplace down the look-then-rename branch even where
// renameat2 works.
std::atomic<bool> lookThenRenameForced{false};
}  // namespace

void forceLookThenRenameForTests(bool on) { lookThenRenameForced.store(on, std::memory_order_relaxed); }

Status renameNoReplace(const std::string& from, const std::string& to) {
  // Starting at EINVAL makes the forced mode fall into the same branch as a file system that
  // refuses RENAME_NOREPLACE.
  int err = EINVAL;
  if (!lookThenRenameForced.load(std::memory_order_relaxed)) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    err = errno;
  }
  if (err == EINVAL || err == ENOSYS) {
    // The file system cannot refuse atomically: look, then rename.
    struct stat st{};
    // lstat so that a link at `to`, even one leading nowhere, counts as existing.
    if (::lstat(to.c_str(), &st) == 0) return core::fail(core::sysError(fmt::format("rename {} {}", from, to), EEXIST));
    return renamePath(from, to);
  }
  return core::fail(core::sysError(fmt::format("rename {} {}", from, to), err));
}

Status writeFile(const std::string& path, std::string_view data, mode_t mode) {
  // Unlike createFile this follows links and truncates an existing file. The fchmod that follows
  // always runs, so an existing file also ends with `mode`.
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

Status removeAll(const std::string& path) {
  std::error_code ec;
  // remove_all reports how far it got through `ec`; a path that is already gone is not treated as
  // a failure.
  std::filesystem::remove_all(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return core::fail(core::sysError(fmt::format("unlinkat {}", path), ec));
  return {};
}

Status mkdirAll(const std::string& path, mode_t mode) {
  // statPath follows links, so a link leading to a folder counts as an existing folder.
  if (auto fi = statPath(path)) {
    if (fi->isDir) return {};
    return core::fail(errnoError("mkdir", path, ENOTDIR));
  }
  // Parents are made first: "a/b/c" recurses to "a/b", then to "a", whose parent "." ends the
  // recursion, and the folders are created as a, a/b, a/b/c.
  std::string parent = dirName(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto st = mkdirAll(parent, mode); !st) return st;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // Another process may have created the folder after the stat above; an existing folder still
    // counts as success.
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
  // chmod runs only when the umask would have taken bits from `mode`.
  if (!umaskKeeps(mode)) ::chmod(path.c_str(), mode);
  return {};
}

Status chmodPath(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return core::fail(errnoError("chmod", path, errno));
  return {};
}

Result<std::vector<std::string>> listDir(const std::string& path) {
  std::error_code ec;
  std::vector<std::string> names;
  // directory_iterator never yields "." and "..". An error while advancing stops the loop and is
  // reported as a "readdirent" failure.
  std::filesystem::directory_iterator it(path, ec);
  if (ec) return core::fail(core::sysError(fmt::format("open {}", path), ec));
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename().string());
  }
  if (ec) return core::fail(core::sysError(fmt::format("readdirent {}", path), ec));
  std::sort(names.begin(), names.end());
  return names;
}

// An empty side gives the other side cleaned. joinPath("/tmp/", "../x") cleans "/tmp//../x" to
// "/x".
std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  return cleanPath(std::string(a) + "/" + std::string(b));
}

// Works on the text alone. "a/./b/../../../c" gives "../c", "/../x" gives "/x", and "" or "a/.."
// gives ".".
std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  // The `<=` lets the last element, after the final '/', be read; an empty element from a doubled
  // or trailing slash is skipped.
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view elem = p.substr(i, j - i);
    if (elem.empty() || elem == ".") {
      // skip
    } else if (elem == "..") {
      // A ".." removes the name before it. At the root it is dropped, and in a relative path it is
      // kept when nothing is left to remove.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
    } else {
      parts.push_back(elem);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

Result<std::string> absPath(std::string_view p) {
  // A relative path is joined to the current folder and cleaned, so "x/../y" run in /home gives
  // "/home/y".
  if (isAbsPath(p)) return cleanPath(p);
  auto cwd = currentDir();
  if (!cwd) return core::fail(cwd.error());
  return joinPath(*cwd, p);
}

// "x" gives ".", "/a" gives "/", and "a/b/" gives "a/b", which keeps the part baseName returns
// ("b").
std::string dirName(std::string_view p) {
  auto pos = p.rfind('/');
  if (pos == std::string_view::npos) return ".";
  if (pos == 0) return "/";
  return cleanPath(p.substr(0, pos));
}

std::string baseName(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return ".";
  auto pos = p.rfind('/');
  if (pos == std::string_view::npos || p.size() == 1) return std::string(p);
  return std::string(p.substr(pos + 1));
}

bool isAbsPath(std::string_view p) { return !p.empty() && p.front() == '/'; }

Result<std::string> homeDir() {
  // HOME is used when set and non-empty; otherwise the password entry of the real user id is used.
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
  if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
    return std::string(pw->pw_dir);
  return core::fail(core::Error("$HOME is not defined"));
}

Result<std::string> currentDir() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  if (ec) return core::fail(core::sysError("getwd", ec));
  return p.string();
}

// The kernel's link to the running program, resolved to its real path.
Result<std::string> executablePath() { return realPath("/proc/self/exe"); }

Result<std::string> realPath(const std::string& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf) == nullptr) return core::fail(errnoError("realpath", p, errno));
  return std::string(buf);
}

// Climbs until an ancestor resolves, carrying the names it dropped: for "/t/l/new/x" with only
// /t/l existing and leading to /d, it yields "/d/new/x". Errors other than ENOENT and ENOTDIR end
// the climb, and so does reaching "/" or ".", whose dirName is the path itself.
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

// isatty returns 1 only for a terminal, so the comparison reads as a plain boolean.
bool stdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

// Wall-clock nanoseconds since the epoch; randomDigits also mixes this value into its seed.
int64_t nowUnixNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace vr::platform
