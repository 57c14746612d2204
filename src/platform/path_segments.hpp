// The lexical step that cleanPath makes on every system: a path's elements
// with the empty ones and "." dropped and each ".." resolved against the
// element before it. Which characters separate is the caller's rule ("/" on
// Linux; "\" and "/" on Windows).
#pragma once

#include <string_view>
#include <vector>

namespace vr::platform {

// The elements of `p`, split where `isSeparator` says. A ".." with nothing
// before it to take away stays when the path is relative and is dropped when
// it is rooted (nothing is above the root).
template <class IsSeparator>
std::vector<std::string_view> resolveDotSegments(std::string_view p, bool rooted, IsSeparator isSeparator) {
  std::vector<std::string_view> parts;
  for (size_t i = 0; i <= p.size();) {
    size_t j = i;
    while (j < p.size() && !isSeparator(p[j])) ++j;
    const std::string_view elem = p.substr(i, j - i);
    if (elem.empty() || elem == ".") {
      // skip
    } else if (elem == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
    } else {
      parts.push_back(elem);
    }
    i = j + 1;
  }
  return parts;
}

}  // namespace vr::platform
