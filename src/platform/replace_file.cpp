// platform::replaceFile, the same on every system: the steps of AtomicFile
// in order, each failure described by the caller.
#include "platform/atomic_file.hpp"

namespace vr::platform {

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
