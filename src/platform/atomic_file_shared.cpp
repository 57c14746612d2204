// The parts of platform/atomic_file.hpp the same on every system: AtomicFile's
// creation beside the target, its moves, destructor, write and commit (which
// stand on createTemp, writeAll and the Durability calls), and replaceFile,
// the steps of AtomicFile in order, each failure described by the caller.
// The flush, the close and the exclusive creation are each system's
// (platform/atomic_file.cpp, platform/win/atomic_file.cpp).
#include "platform/atomic_file.hpp"

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "platform/file.hpp"
#include "platform/path.hpp"

namespace vr::platform {

core::Result<AtomicFile> AtomicFile::create(const std::string& target, std::string_view pattern, mode_t mode,
                                            const Durability& durability) {
  auto tmp = createTemp(dirName(target), pattern, mode);
  if (!tmp) return core::fail(tmp.error());
  return AtomicFile(target, std::move(tmp->path), tmp->fd, durability);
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
  if (fd_ < 0) return core::fail(core::sysError(fmt::format("write {}", temp_), EBADF));
  return writeAll(fd_, data, temp_);
}

core::Status AtomicFile::commit() { return commit(durability_->rename); }

core::Status AtomicFile::commit(const RenameFn& rename) {
  if (temp_.empty()) return core::fail(core::sysError(fmt::format("rename {}", target_), EBADF));
  if (auto st = close(); !st) return st;
  if (auto st = rename(temp_, target_); !st) return st;
  temp_.clear();
  durability_->syncFolder(dirName(target_));
  return {};
}

core::Status replaceFile(const std::string& target, std::string_view data, const ReplaceOptions& options,
                         const DescribeReplaceFailure& describe, const AtomicFile::Durability& durability) {
  auto file = AtomicFile::create(target, options.pattern, options.mode, durability);
  if (!file) return core::fail(describe(ReplaceStep::Create, "", file.error()));
  const std::string& temp = file->tempPath();
  if (auto st = file->write(data); !st) return core::fail(describe(ReplaceStep::Write, temp, st.error()));
  if (auto st = file->close(); !st) return core::fail(describe(ReplaceStep::Close, temp, st.error()));
  if (options.finalMode) {
    if (auto st = file->setMode(*options.finalMode); !st)
      return core::fail(describe(ReplaceStep::SetMode, temp, st.error()));
  }
  // The temporary file's path, for the message: commit() forgets it.
  const std::string tempPath = temp;
  if (auto st = options.rename ? file->commit(options.rename) : file->commit(); !st)
    return core::fail(describe(ReplaceStep::Rename, tempPath, st.error()));
  return {};
}

}  // namespace vr::platform
