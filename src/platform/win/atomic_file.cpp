// platform/atomic_file.hpp on Windows: the temporary file is flushed with
// FlushFileBuffers and renamed over the target with
// MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), which
// returns once the rename is on disk, so the folder needs no flush of its own.
// The rest of AtomicFile is platform/atomic_file_shared.cpp.
#include "platform/atomic_file.hpp"

// clang-format off
#include <windows.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "platform/file.hpp"
#include "platform/win/handle.hpp"
#include "platform/win/text.hpp"

namespace vr::platform {

namespace {

core::Error opError(std::string_view op, const std::string& path, int err) {
  return core::sysError(fmt::format("{} {}", op, path), err);
}

}  // namespace

const AtomicFile::Durability& AtomicFile::Durability::system() {
  static const Durability real{
      [](int fd, const std::string& tempPath) -> core::Status {
        if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(fd))))
          return core::fail(win::lastError(fmt::format("sync {}", tempPath)));
        return {};
      },
      [](const std::string& from, const std::string& to) {
        return win::moveReplacing(from, to, MOVEFILE_WRITE_THROUGH);
      },
      [](const std::string& dir) { platform::syncFolder(dir); },
  };
  return real;
}

core::Result<AtomicFile> AtomicFile::createNamed(const std::string& target, const std::string& tempPath, mode_t mode,
                                                 const Durability& durability) {
  // Created exclusively, a link in its place included (CREATE_NEW never
  // opens an existing entry).
  HANDLE h = CreateFileW(win::toUtf16(tempPath).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return core::fail(win::lastError(fmt::format("open {}", tempPath)));
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_RDWR);
  if (fd < 0) {
    CloseHandle(h);
    (void)DeleteFileW(win::toUtf16(tempPath).c_str());
    return core::fail(opError("open", tempPath, EMFILE));
  }
  AtomicFile file(target, tempPath, fd, durability);
  if ((mode & 0222) == 0) {
    if (auto st = file.setMode(mode); !st) return core::fail(st.error());
  }
  return file;
}

core::Status AtomicFile::setMode(mode_t mode) { return chmodPath(temp_, mode); }

core::Status AtomicFile::close() {
  if (fd_ < 0) return {};
  int fd = std::exchange(fd_, -1);
  if (auto st = durability_->syncFile(fd, temp_); !st) {
    (void)_close(fd);
    return st;
  }
  return closeFd(fd, temp_);
}

void AtomicFile::discard() noexcept {
  if (fd_ >= 0) (void)_close(std::exchange(fd_, -1));
  if (!temp_.empty()) (void)removeFile(std::exchange(temp_, {}));
}

// MOVEFILE_WRITE_THROUGH has put the rename on disk already.
void syncFolder(const std::string&) noexcept {}

}  // namespace vr::platform
