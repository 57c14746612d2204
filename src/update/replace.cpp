#include "update/replace.hpp"

#include "platform/exe.hpp"
#include "platform/file.hpp"
#include "platform/path.hpp"

namespace vr::update {

ReplaceOps ReplaceOps::system() {
  ReplaceOps ops;
  ops.writeNew = [](const std::string& path, std::string_view data) {
    return platform::writeNewFile(path, data, 0755);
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
  // exclusively so that no planted link is followed.
  if (auto st = ops.remove(newPath); !st && !core::isNotExist(st.error())) return st;
  if (auto st = ops.writeNew(newPath, data); !st) return st;

  (void)ops.remove(oldPath);

  if (auto st = ops.rename(exePath, oldPath); !st) {
    (void)ops.remove(newPath);
    return st;
  }
  if (auto st = ops.rename(newPath, exePath); !st) {
    (void)ops.rename(oldPath, exePath);
    (void)ops.remove(newPath);
    return st;
  }
  if (auto st = ops.remove(oldPath); !st) (void)ops.hide(oldPath);
  return {};
}

}  // namespace vr::update
