// The program's one URL reader, with the acceptance rules and messages of Go's
// net/url Parse, keeping only the parts the program judges: the scheme
// (lower-cased), the host with its port, the decoded path, and whether user
// info or a query was there. Beside it, the origin of a URL and the
// percent-encoding the program's requests use.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vr::net {

struct Url {
  std::string scheme;     // lower-cased; empty for a reference without scheme
  std::string host;       // host or host:port, brackets of an IPv6 literal kept
  std::string path;       // unescaped; empty for "scheme:rest" where rest does not begin with "/"
  bool hasUser = false;   // the authority had an "@", even with nothing before it
  bool hasQuery = false;  // a "?" before the "#", even a lone one at the end
  bool operator==(const Url&) const = default;
};

// Parses `text` like Go's url.Parse. Rejected, with Go's message
// `parse "<text>": <reason>` (the text quoted as core::quote does):
// control characters (below 0x20, and 0x7f) before the "#" ("net/url:
// invalid control character in URL"); a ":" first
// ("missing protocol scheme"); a schemeless reference whose first path
// segment holds a ":"; an invalid or truncated percent escape in the user
// info, host, path or fragment; a percent escape of an ASCII byte in the host
// (other than %25 in an IPv6 zone); a host character outside the allowed
// set (space, "/", "?", "{", ...); user info with characters outside the
// allowed set; a port that is not all digits; a "[" host without "]"; a
// bracketed host that is not an IPv6 address as Go's netip reads one (IPv4
// in brackets included, a "%zone" allowed when not empty), the check current
// Go releases make.
// Accepted as Go does: an empty port ("https://reg:"), ports of any length,
// non-ASCII bytes in the host, any bytes in the query, an opaque part
// ("https:reg", read with an empty host and path) unchecked.
core::Result<Url> parseUrl(std::string_view text);

// The host without port and without the brackets of an IPv6 literal (Go's
// URL.Hostname).
std::string urlHostname(const Url& u);

// "scheme://host:port" of `text`, lower-cased, the port filled in from the
// scheme (80 for http, 443 for https) when the URL names none; empty when the
// text does not parse, is not an absolute http(s) URL with a host, or names
// a port above 65535. Two URLs are of one origin when their origins are
// equal and not empty.
std::string urlOrigin(std::string_view text);

// Percent-encodes `s` for use as one path segment: letters, digits, "-._~" and
// ":@&=+$" stay, everything else ("/", "%", ";", ",", "?", space, non-ASCII bytes)
// becomes %XX with upper-case hex digits.
std::string escapePathSegment(std::string_view s);
// Percent-encodes `s` for a whole path: like escapePathSegment but "/", ";" and
// "," stay, so the segments keep their meaning.
std::string escapePath(std::string_view s);
// Percent-encodes `s` for a form or query value: letters, digits and "-._~" stay,
// a space becomes "+", everything else %XX.
std::string escapeQueryValue(std::string_view s);

}  // namespace vr::net
