#include "update/dpkg.hpp"

#include <algorithm>

#include "platform/exe.hpp"
#include "platform/file.hpp"
#include "platform/path.hpp"

namespace vr::update {

namespace {

constexpr std::string_view kListSuffix = ".list";
constexpr std::string_view kOwnPackage = "velmor-registry";

bool sameFile(const std::string& a, const platform::FileInfo& target) {
  auto info = platform::statPath(a);
  return info && info->isRegular && info->dev == target.dev && info->ino == target.ino;
}

}  // namespace

std::optional<std::string> debianPackageOwning(const std::string& root, const std::string& path) {
  // dpkg installs Linux programs only. Under Wine the Linux root is a drive,
  // and its database would otherwise be read through for every Windows update.
  if (platform::buildOs() != "linux") return std::nullopt;
  const std::string infoDir = platform::joinPath(root, kDpkgInfoDir);
  auto names = platform::listDir(infoDir);
  if (!names) return std::nullopt;
  // This program's own package is read first: where the binary came from its
  // package, one small list answers and the thousands of others stay unread.
  auto own = [](const std::string& name) {
    return name.starts_with(kOwnPackage) && (name.compare(kOwnPackage.size(), std::string::npos, kListSuffix) == 0 ||
                                             name.compare(kOwnPackage.size(), 1, ":") == 0);
  };
  std::sort(names->begin(), names->end(), [&own](const std::string& a, const std::string& b) {
    const bool ownA = own(a), ownB = own(b);
    return ownA != ownB ? ownA : a < b;
  });

  const std::string base = "/" + platform::baseName(path);
  const auto target = platform::statPath(path);
  size_t read = 0;
  for (const std::string& name : *names) {
    if (name.size() <= kListSuffix.size() || !name.ends_with(kListSuffix)) continue;
    if (++read > kMaxDpkgLists) break;
    auto list = platform::readFile(platform::joinPath(infoDir, name), kMaxDpkgListBytes, platform::FinalLink::Refuse);
    if (!list) continue;
    for (std::string_view rest(*list); !rest.empty();) {
      const size_t end = std::min(rest.find('\n'), rest.size());
      const std::string_view line = rest.substr(0, end);
      rest.remove_prefix(std::min(end + 1, rest.size()));
      if (!line.ends_with(base) || line.front() != '/') continue;
      const std::string listed = platform::cleanPath(platform::joinPath(root, line));
      if (listed == path || (target && sameFile(listed, *target))) {
        std::string package = name.substr(0, name.size() - kListSuffix.size());
        return package.substr(0, package.find(':'));
      }
    }
  }
  return std::nullopt;
}

}  // namespace vr::update
