/*
 * Lexical POSIX path helpers: joinPath, dirName and absPath all end in cleanPath, which rebuilds a
 * path from the elements resolveDotSegments keeps.
 */
#include "platform/path.hpp"

#include <vector>

#include "platform/environment.hpp"
#include "platform/path_segments.hpp"

namespace vr::platform {

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  return cleanPath(std::string(a) + "/" + std::string(b));
}

std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p.front() == '/';
  const std::vector<std::string_view> parts = resolveDotSegments(p, rooted, [](char c) { return c == '/'; });
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  // Everything cancelled out, as "a/.." does, giving ".".
  if (out.empty()) return ".";
  return out;
}

core::Result<std::string> absPath(std::string_view p) {
  if (isAbsPath(p)) return cleanPath(p);
  auto cwd = currentDir();
  if (!cwd) return core::fail(cwd.error());
  return joinPath(*cwd, p);
}

std::string dirName(std::string_view p) {
  auto pos = p.rfind('/');
  if (pos == std::string_view::npos) return ".";
  // "/a" finds its separator at 0 and gives "/"; "a/b//" gives cleanPath("a/b/"), which is "a/b".
  if (pos == 0) return "/";
  return cleanPath(p.substr(0, pos));
}

std::string baseName(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return ".";
  auto pos = p.rfind('/');
  if (pos == std::string_view::npos || p.size() == 1) return std::string(p);
  return std::string(p.substr(pos + 1));
}

bool isAbsPath(std::string_view p) { return !p.empty() && p.front() == '/'; }

}  // namespace vr::platform
