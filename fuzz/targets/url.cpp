// Base URL validation: an accepted URL is an http(s) origin with a host and
// nothing else; the URL reader's parts are consistent with the text, and the
// value the configuration keeps holds the parts of its text.
#include "net/url.hpp"
#include "cfg/config.hpp"
#include "net/base_url.hpp"
#include "targets/target.hpp"

#include <fmt/format.h>

VR_FUZZ_TARGET(url) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto u = vr::net::parseUrl(text);
  if (u) {
    if (u->host.starts_with('['))
      VR_FUZZ_CHECK(u->host.find(']') != std::string::npos, "bracketed host without closing bracket");
    for (char c : u->scheme) VR_FUZZ_CHECK(!(c >= 'A' && c <= 'Z'), "scheme not lower-cased");
  }
  auto st = vr::cfg::validateBaseUrl(text);
  if (!st) {
    VR_FUZZ_CHECK(!st.error().message().empty(), "a refusal without a reason");
    return 0;
  }
  VR_FUZZ_CHECK(u.has_value(), "accepted base URL does not parse");
  VR_FUZZ_CHECK(u->scheme == "https" || u->scheme == "http", fmt::format("accepted scheme {}", u->scheme));
  std::string hostname = vr::net::urlHostname(*u);
  if (u->scheme == "http")
    VR_FUZZ_CHECK(hostname == "localhost" || hostname == "127.0.0.1", fmt::format("http for host {}", hostname));
  VR_FUZZ_CHECK(!u->host.empty(), "accepted base URL without host");
  VR_FUZZ_CHECK(!u->hasUser, "accepted base URL with credentials");
  VR_FUZZ_CHECK(u->path.empty() || u->path == "/", fmt::format("accepted base URL with path {}", u->path));
  VR_FUZZ_CHECK(!u->hasQuery, "accepted base URL with a query");
  VR_FUZZ_CHECK(text.find('#') == std::string::npos, "accepted base URL with a fragment");
  // Trimming keeps it valid, and trimming twice removes one slash only.
  std::string trimmed = vr::cfg::trimOneTrailingSlash(text);
  VR_FUZZ_CHECK(trimmed.size() + 1 >= text.size(), "trim removed more than one slash");
  VR_FUZZ_CHECK(vr::cfg::validateBaseUrl(trimmed).has_value(), fmt::format("trimmed {} no longer valid", trimmed));
  // The value read once holds the trimmed text and the parts that text reads as.
  auto read = vr::cfg::readBaseUrl(text);
  VR_FUZZ_CHECK(read.has_value(), "validated base URL not read");
  VR_FUZZ_CHECK(read->text() == trimmed, fmt::format("read text {} is not {}", read->text(), trimmed));
  auto reparsed = vr::net::BaseUrl::parse(trimmed);
  VR_FUZZ_CHECK(reparsed.has_value() && reparsed->parts() == read->parts(),
                fmt::format("parts of {} differ from a fresh parse", trimmed));
  return 0;
}
