// Swapping the running executable for a new one, in its own folder.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/atomic_file.hpp"

namespace vr::update {

// The file operations the swap uses; the defaults are the platform's. Tests
// replace one to make a step fail.
struct ReplaceOps {
  // Creates `newPath` exclusively as the pending replacement of `exePath`,
  // holding `data` with mode 0755, flushed to disk and closed.
  std::function<core::Result<platform::AtomicFile>(const std::string& exePath, const std::string& newPath,
                                                   std::string_view data)>
      writeNew;
  std::function<core::Status(const std::string& from, const std::string& to)> rename;
  std::function<core::Status(const std::string& path)> remove;
  std::function<core::Status(const std::string& path)> hide;

  static ReplaceOps system();
};

// Replaces the file at `exePath` (named N) with `data`, using the side files
// ".N.new" and ".N.old" in the same folder:
//   1. any stale ".N.new" is removed, then ".N.new" is created exclusively
//      (a link planted there is never followed) with `data`, mode 0755, and
//      flushed to disk (a failure here leaves N untouched);
//   2. any ".N.old" is removed (a failure is ignored);
//   3. N is renamed to ".N.old" (on failure ".N.new" is removed);
//   4. ".N.new" is renamed to N and the folder flushed; if the rename fails
//      ".N.old" is renamed back to N, ".N.new" is removed and the failed
//      rename's error is returned;
//   5. ".N.old" is removed; where that fails it is hidden instead, and a
//      failure of that is ignored too.
// Errors keep the system error, so a refused access is recognisable.
core::Status replaceExecutable(const std::string& exePath, std::string_view data,
                               const ReplaceOps& ops = ReplaceOps::system());

}  // namespace vr::update
