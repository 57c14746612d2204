// The identity checks of platform/links.hpp, the same on every system: they
// stand on statPath's file identity and on the lexical cleanPath.
#include "platform/file.hpp"
#include "platform/links.hpp"
#include "platform/path.hpp"

namespace vr::platform {

bool sameFile(const std::string& a, const std::string& b) {
  auto fa = statPath(a);
  if (!fa) return false;
  auto fb = statPath(b);
  if (!fb) return false;
  return fa->dev == fb->dev && fa->ino == fb->ino;
}

bool sameLinkPath(const std::string& a, const std::string& b) {
  if (cleanPath(a) == cleanPath(b)) return true;
  return sameFile(a, b);
}

}  // namespace vr::platform
