// platform/atomic_file.hpp on Windows: the temporary file is flushed with
// FlushFileBuffers and renamed over the target with
// MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), which
// returns once the rename is on disk, so the folder needs no flush of its own.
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
#include "platform/path.hpp"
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

core::Result<AtomicFile> AtomicFile::create(const std::string& target, std::string_view pattern, mode_t mode,
                                            const Durability& durability) {
  auto tmp = createTemp(dirName(target), pattern, mode);
  if (!tmp) return core::fail(tmp.error());
  return AtomicFile(target, std::move(tmp->path), tmp->fd, durability);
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

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::exchange(other.temp_, {})),
      fd_(std::exchange(other.fd_, -1)),
      durability_(other.durability_) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temp_ = std::exchange(other.temp_, {});
    fd_ = std::exchange(other.fd_, -1);
    durability_ = other.durability_;
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

core::Status AtomicFile::write(std::string_view data) {
  if (fd_ < 0) return core::fail(opError("write", temp_, EBADF));
  return writeAll(fd_, data, temp_);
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

core::Status AtomicFile::commit() { return commit(durability_->rename); }

core::Status AtomicFile::commit(const RenameFn& rename) {
  if (temp_.empty()) return core::fail(opError("rename", target_, EBADF));
  if (auto st = close(); !st) return st;
  if (auto st = rename(temp_, target_); !st) return st;
  temp_.clear();
  durability_->syncFolder(dirName(target_));
  return {};
}

void AtomicFile::discard() noexcept {
  if (fd_ >= 0) (void)_close(std::exchange(fd_, -1));
  if (!temp_.empty()) (void)removeFile(std::exchange(temp_, {}));
}

// MOVEFILE_WRITE_THROUGH has put the rename on disk already.
void syncFolder(const std::string&) noexcept {}

}  // namespace vr::platform
