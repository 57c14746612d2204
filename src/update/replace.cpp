/*
 * Swaps an executable for new bytes through side files in its folder, with every file operation
 * going through a ReplaceOps so each step can be made to fail. system() supplies the platform
 * functions, and replaceExecutable moves the old file aside before committing the new one.
 */
#include "update/replace.hpp"

#include "platform/exe.hpp"
#include "platform/file.hpp"
#include "platform/path.hpp"

namespace vr::update {

ReplaceOps ReplaceOps::system() {
  ReplaceOps ops;
  // The file comes back closed but not committed, so the caller decides when it takes the
  // executable's name.
  ops.writeNew = [](const std::string& exePath, const std::string& newPath,
                    std::string_view data) -> core::Result<platform::AtomicFile> {
    auto file = platform::AtomicFile::createNamed(exePath, newPath, 0755);
    if (!file) return file;
    if (auto st = file->write(data); !st) return core::fail(st.error());
    if (auto st = file->close(); !st) return core::fail(st.error());
    return file;
  };
  ops.rename = platform::renamePath;
  ops.remove = platform::removeFile;
  ops.hide = platform::hideFile;
  return ops;
}

core::Status replaceExecutable(const std::string& exePath, std::string_view data, const ReplaceOps& ops) {
  std::string dir = platform::dirName(exePath);
  std::string name = platform::baseName(exePath);
  std::string newPath = platform::joinPath(dir, "." + name + ".new");
  std::string oldPath = platform::joinPath(dir, "." + name + ".old");

  // A leftover from an interrupted run; the new file is then created
  // exclusively so that no planted link is followed. Until its commit, every
  // way out removes it.
  if (auto st = ops.remove(newPath); !st && !core::isNotExist(st.error())) return st;
  auto pending = ops.writeNew(exePath, newPath, data);
  if (!pending) return core::fail(pending.error());

  (void)ops.remove(oldPath);

  // Moving the executable aside first keeps it recoverable: if the commit then fails, it is
  // renamed back to exePath.
  if (auto st = ops.rename(exePath, oldPath); !st) return st;
  if (auto st = pending->commit(ops.rename); !st) {
    (void)ops.rename(oldPath, exePath);
    return st;
  }
  // A failed removal or hide is not reported, since the new executable is already in place.
  if (auto st = ops.remove(oldPath); !st) (void)ops.hide(oldPath);
  return {};
}

}  // namespace vr::update
