// platform/dir_handle.hpp on Windows: a folder held by its handle (kept as a
// C runtime descriptor, as the header has it), whose entries are opened
// relative to it with NtCreateFile and one name at a time, never through a
// link (platform/win/handle.hpp).
#include "platform/dir_handle.hpp"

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

// Holds a folder as a C runtime descriptor over a Windows handle. DirHandle::open and openAt turn
// a new handle into a descriptor only after checkFolder has confirmed that it is a real folder and
// not a reparse point. Every other method borrows the handle back through osHandle and opens names
// relative to it. statAt goes down one element at a time, keeping each folder open until the next
// has been opened. lstatData and appendToFile work from a plain path, and fromInfo maps what
// Windows reports onto Unix-style kind, mode and size.
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

core::Error opError(std::string_view op, const std::string& path, DWORD code) {
  return win::windowsError(fmt::format("{} {}", op, path), code);
}

// The link check comes first, because a junction to a folder also carries the directory attribute.
// Modes are made up from the read-only flag, and a folder always reports a size of 0.
StatData fromInfo(const win::HandleInfo& info) {
  StatData d;
  if (info.isLink())
    d.kind = EntryKind::Symlink;
  else if (info.isDir())
    d.kind = EntryKind::Dir;
  else
    d.kind = EntryKind::Regular;
  if (d.kind == EntryKind::Dir)
    d.mode = 0777;
  else
    d.mode = (info.attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  d.size = d.kind == EntryKind::Dir ? 0 : info.size;
  d.ino = info.index;
  d.dev = info.volume;
  d.mtimeNs = info.mtimeNs;
  d.ctimeNs = info.ctimeNs;
  return d;
}

// Borrowed only: the descriptor still owns the handle, so the caller must not close it.
HANDLE osHandle(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// The handle is released only after _open_osfhandle succeeds. On failure, h's destructor closes
// it. The runtime gives no Windows code, so the failure is reported as too many open files.
core::Result<int> toFd(win::Handle h, const std::string& path) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h.get()), _O_BINARY | _O_RDONLY);
  if (fd < 0) return core::fail(opError("open", path, ERROR_TOO_MANY_OPEN_FILES));
  h.release();
  return fd;
}

// A folder opened by handle must be a folder, not a link in a folder's place.
core::Status checkFolder(HANDLE h, const std::string& path) {
  auto info = win::handleInfo(h, path);
  if (!info) return core::fail(info.error());
  // The reparse check must come before the directory check, or a junction would pass as a folder.
  if (info->isReparsePoint()) return core::fail(opError("open", path, ERROR_CANT_RESOLVE_FILENAME));
  if (!info->isDir()) return core::fail(opError("open", path, ERROR_DIRECTORY));
  return {};
}

// Splits a relative path below a folder into its elements.
std::vector<std::string> elementsOf(const std::string& rel) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= rel.size()) {
    size_t j = rel.find_first_of("\\/", i);
    if (j == std::string::npos) j = rel.size();
    if (j > i) out.push_back(rel.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

}  // namespace

core::Result<StatData> lstatData(const std::string& path) {
  auto h = win::openPath(path, FILE_READ_ATTRIBUTES, false, "lstat");
  if (!h) return core::fail(h.error());
  auto info = win::handleInfo(h->get(), path);
  if (!info) return core::fail(info.error());
  return fromInfo(*info);
}

core::Result<DirHandle> DirHandle::open(const std::string& path) {
  auto h = win::openPath(path, kFolderAccess, false);
  if (!h) return core::fail(h.error());
  if (auto st = checkFolder(h->get(), path); !st) return core::fail(st.error());
  auto fd = toFd(std::move(*h), path);
  if (!fd) return core::fail(fd.error());
  return DirHandle(*fd, path);
}

// The name goes to win::openAt as a single element. The joined path is used only in messages and
// in the new handle.
core::Result<DirHandle> DirHandle::openAt(const std::string& name) const {
  std::string path = joinPath(path_, name);
  auto h = win::openAt(osHandle(fd_), name, kFolderAccess, FILE_DIRECTORY_FILE, FILE_OPEN, path);
  if (!h) return core::fail(h.error());
  if (auto st = checkFolder(h->get(), path); !st) return core::fail(st.error());
  auto fd = toFd(std::move(*h), path);
  if (!fd) return core::fail(fd.error());
  return DirHandle(*fd, std::move(path));
}

// The self-move check matters: without it, the descriptor would be closed and then kept.
DirHandle& DirHandle::operator=(DirHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) _close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

DirHandle::~DirHandle() {
  if (fd_ >= 0) _close(fd_);
}

core::Result<StatData> DirHandle::stat() const {
  auto info = win::handleInfo(osHandle(fd_), path_);
  if (!info) return core::fail(info.error());
  return fromInfo(*info);
}

// A rel that is empty or made only of separators gives no elements, so the folder itself is
// examined.
core::Result<StatData> DirHandle::statAt(const std::string& rel) const {
  const std::string path = joinPath(path_, rel);
  const std::vector<std::string> elements = elementsOf(rel);
  if (elements.empty()) return stat();
  // Folder by folder to the last element, which is looked at as itself.
  win::Handle held;
  HANDLE dir = osHandle(fd_);
  for (size_t i = 0; i + 1 < elements.size(); ++i) {
    auto next = win::openAt(dir, elements[i], kFolderAccess, FILE_DIRECTORY_FILE, FILE_OPEN, path, "lstat");
    if (!next) return core::fail(next.error());
    if (auto st = checkFolder(next->get(), path); !st) return core::fail(st.error());
    // Replacing held closes the previous folder only after next has been opened relative to it,
    // since dir pointed into that folder until then.
    held = std::move(*next);
    dir = held.get();
  }
  // Create options of 0 accept either a file or a folder as the last element.
  auto h = win::openAt(dir, elements.back(), FILE_READ_ATTRIBUTES, 0, FILE_OPEN, path, "lstat");
  if (!h) return core::fail(h.error());
  auto info = win::handleInfo(h->get(), path);
  if (!info) return core::fail(info.error());
  return fromInfo(*info);
}

core::Result<std::vector<std::string>> DirHandle::names() const {
  std::vector<std::string> out;
  auto st = win::forEachEntry(osHandle(fd_), path_, [&](std::string_view name, DWORD, uint32_t) {
    out.emplace_back(name);
    return core::Status{};
  });
  if (!st) return core::fail(st.error());
  // Sorted byte-wise, so callers get the same order whatever order the listing returns.
  std::sort(out.begin(), out.end());
  return out;
}

core::Result<std::string> DirHandle::readRegularAt(const std::string& name, size_t maxBytes) const {
  const std::string path = joinPath(path_, name);
  auto h = win::openAt(osHandle(fd_), name, FILE_READ_DATA | FILE_READ_ATTRIBUTES, 0, FILE_OPEN, path);
  if (!h) return core::fail(h.error());
  // Pipes, consoles and devices are rejected here, before their size is asked for.
  if (GetFileType(h->get()) != FILE_TYPE_DISK) return core::fail(core::errorf("read {}: not a regular file", path));
  auto info = win::handleInfo(h->get(), path);
  if (!info) return core::fail(info.error());
  if (info->isReparsePoint() || info->isDir()) return core::fail(core::errorf("read {}: not a regular file", path));
  // The size is checked before anything is allocated: with maxBytes 10, an 11-byte file fails
  // here.
  if (info->size > maxBytes) return core::fail(core::errorf("read {}: larger than {} bytes", path, maxBytes));
  std::string out(static_cast<size_t>(info->size), '\0');
  size_t got = 0;
  while (got < out.size()) {
    DWORD n = 0;
    // Each read asks for at most 1 GiB, which a DWORD can hold. A read of 0 bytes ends early if
    // the file shrank, and the resize that follows drops the unread tail.
    const DWORD want = static_cast<DWORD>(std::min<size_t>(out.size() - got, 1u << 30));
    if (!ReadFile(h->get(), out.data() + got, want, &n, nullptr)) return core::fail(win::lastError("read " + path));
    if (n == 0) break;
    got += n;
  }
  out.resize(got);
  // A file that grew since it was measured is not the one that was.
  char extra;
  DWORD more = 0;
  if (ReadFile(h->get(), &extra, 1, &more, nullptr) && more > 0)
    return core::fail(core::errorf("read {}: larger than {} bytes", path, out.size()));
  return out;
}

core::Status appendToFile(const std::string& path, std::string_view data, mode_t) {
  // OPEN_ALWAYS creates the file when it is missing. FILE_APPEND_DATA without write access makes
  // every write land at the end. The mode argument is ignored.
  auto h = win::openPath(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, false, "open", OPEN_ALWAYS);
  if (!h) return core::fail(h.error());
  auto info = win::handleInfo(h->get(), path);
  if (!info) return core::fail(info.error());
  if (info->isReparsePoint()) return core::fail(opError("open", path, ERROR_CANT_RESOLVE_FILENAME));
  if (info->isDir()) return core::fail(opError("open", path, ERROR_DIRECTORY));
  DWORD wrote = 0;
  // A single WriteFile call is made, and a write shorter than the data is reported as an error
  // rather than retried.
  if (!WriteFile(h->get(), data.data(), static_cast<DWORD>(data.size()), &wrote, nullptr))
    return core::fail(win::lastError("write " + path));
  if (wrote != data.size()) return core::fail(core::errorf("write {}: short write", path));
  return {};
}

}  // namespace vr::platform
