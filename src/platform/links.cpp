/*
 * Links on POSIX through symlink and readlink: createLink always stores an absolute target, and
 * readLinkTarget turns the target it reads into an absolute, cleaned path.
 */
#include "platform/links.hpp"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "platform/file.hpp"
#include "platform/path.hpp"

namespace vr::platform {

core::Status createLink(const std::string& target, const std::string& link) {
  auto abs = absPath(target);
  if (!abs) return core::fail(abs.error());
  if (::symlink(abs->c_str(), link.c_str()) != 0)
    return core::fail(core::sysError(fmt::format("symlink {} {}", *abs, link), errno));
  return {};
}

core::Result<std::string> readLinkTarget(const std::string& path) {
  // lstat first, so a missing path fails with lstatPath's error.
  if (auto fi = lstatPath(path); !fi) return core::fail(fi.error());
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINVAL) return std::string();
      return core::fail(core::sysError(fmt::format("readlink {}", path), errno));
    }
    // readlink adds no terminator and cuts a long target short, so a result that fills the buffer
    // may be cut. The loop doubles the size (256, then 512, and so on) until n is less than it.
    if (static_cast<size_t>(n) < buf.size()) {
      std::string target(buf.data(), static_cast<size_t>(n));
      if (!isAbsPath(target)) target = joinPath(dirName(path), target);
      return absPath(target);
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace vr::platform
