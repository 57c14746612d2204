// URL parsing with the leniency of the common URL readers: a scheme is
// optional, the path is decoded, the query is kept raw.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vr::net {

struct Url {
  std::string scheme;    // lower-cased; empty for a relative URL
  std::string userInfo;  // raw, without the "@"
  std::string host;      // host with ":port" when present; IPv6 literals keep their brackets
  std::string path;      // decoded
  std::string rawQuery;  // without the "?"
  std::string fragment;  // decoded, without the "#"
};

// Parses `text`. Fails with `parse "<text>": <reason>` on control characters,
// a missing scheme before ":", a bad %-escape, a character not allowed in a
// host name, a port that is not all digits, and a first path segment with ":"
// in a relative URL.
core::Result<Url> parseUrl(std::string_view text);

}  // namespace vr::net
