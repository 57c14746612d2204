// platform/lock.hpp on Windows: the lock is LockFileEx on the first byte of
// the lock file, exclusive and failing at once; the system drops it when the
// handle is closed or the process ends. The lock file's name and the start
// of acquire are platform/lock_shared.cpp.
#include "platform/lock.hpp"
#include "platform/lock_shared.hpp"

#include <windows.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "core/strings.hpp"
#include "platform/path.hpp"
#include "platform/win/text.hpp"

namespace vr::platform {

// LockHandle keeps the file's HANDLE in its int: Windows handles carry 32
// significant bits so that 32-bit and 64-bit processes can share them
// (HandleToLong / LongToHandle), and a valid one is never negative.
namespace {

HANDLE toHandle(int fd) { return LongToHandle(fd); }

void closeLockFile(int fd) { CloseHandle(toHandle(fd)); }

// The folder and its missing parents. A parent of a drive or share root is
// the root itself, which exists or fails to be created.
core::Status createFolders(const std::string& path) {
  const std::wstring wide = win::toUtf16(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
    return core::fail(core::sysError(fmt::format("mkdir {}", path), ENOTDIR));
  }
  const std::string parent = dirName(path);
  if (parent != path && !parent.empty()) {
    if (auto st = createFolders(parent); !st) return st;
  }
  if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return core::fail(win::lastError(fmt::format("mkdir {}", path)));
  return {};
}

}  // namespace

LockHandle::~LockHandle() {
  // Closing the handle releases its byte-range lock.
  if (fd_ >= 0) closeLockFile(fd_);
}

LockHandle& LockHandle::operator=(LockHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) closeLockFile(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    std::swap(mu_, other.mu_);
  }
  return *this;
}

core::Status LockHandle::unlock() {
  std::lock_guard<std::mutex> guard(*mu_);
  if (fd_ < 0) return {};
  OVERLAPPED at{};
  if (!UnlockFileEx(toHandle(fd_), 0, 1, 0, &at)) return core::fail(win::lastError(fmt::format("unlock {}", path_)));
  if (!CloseHandle(toHandle(fd_))) {
    // The lock is released already; the handle is not used again.
    const DWORD error = GetLastError();
    fd_ = -1;
    return core::fail(win::windowsError(fmt::format("close {}", path_), error));
  }
  fd_ = -1;
  return {};
}

core::Status createLockFolder(const std::string& dir) { return createFolders(dir); }

core::Result<std::unique_ptr<LockHandle>> lockFile(std::string path) {
  auto failed = [&](const core::Error& cause) {
    return core::fail(core::errorf("could not acquire lock {}: {}", core::quote(path), cause.message()));
  };
  // Read access is enough for LockFileEx. Not inheritable (no security
  // attributes), so programs we start never hold it; a link or junction
  // planted in the lock file's place is opened as itself, never followed,
  // and refused below.
  HANDLE file = CreateFileW(win::toUtf16(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return failed(win::lastError(fmt::format("open {}", path)));
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    CloseHandle(file);
    return failed(core::errorf("open {}: not a regular file", path));
  }
  OVERLAPPED at{};  // offset 0: the first byte
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
      return core::fail(core::wrapIdf(kErrLockInUse, "{}", path));
    return failed(win::windowsError(fmt::format("LockFileEx {}", path), error));
  }
  return std::make_unique<LockHandle>(HandleToLong(file), std::move(path));
}

}  // namespace vr::platform
