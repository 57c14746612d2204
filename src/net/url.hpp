// The program's one URL reader, with the same structure and the same
// acceptance rules as Go's net/url Parse, so that the base-URL rules judge the
// same parts a Go client would: the scheme (lower-cased), user info, host with
// port, path and its escaped form, query (with the "?"-only case kept apart)
// and fragment. Beside it, the percent-encoding the program's requests use and
// the origin of a URL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vr::net {

struct UrlUserInfo {
  std::string username;
  std::optional<std::string> password;  // present when the user info had a ":"
  bool operator==(const UrlUserInfo&) const = default;
};

struct Url {
  std::string scheme;               // lower-cased; empty for a reference without scheme
  std::string opaque;               // "scheme:rest" where rest does not begin with "/"
  std::optional<UrlUserInfo> user;  // present whenever the authority had an "@"
  std::string host;                 // host or host:port, brackets of an IPv6 literal kept
  std::string path;                 // unescaped
  std::string rawPath;              // the escaped path as written, when it differs from the default escaping
  bool forceQuery = false;          // the text ended in a lone "?"
  std::string rawQuery;
  std::string fragment;  // unescaped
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
// bracketed host that is not an IPv6 address (IPv4 in brackets included),
// the check current Go releases make.
// Accepted as Go does: an empty port ("https://reg:"), ports of any length,
// non-ASCII bytes in the host, any bytes in the query, "*" as a path.
core::Result<Url> parseUrl(std::string_view text);

// The host without port and without the brackets of an IPv6 literal (Go's
// URL.Hostname).
std::string urlHostname(const Url& u);

// True when `s` is an IPv6 address as Go's netip.ParseAddr reads one: eight
// groups of up to four hex digits, one "::" standing for the missing ones, an
// optional dotted IPv4 tail, and an optional non-empty "%zone".
bool isIPv6Address(std::string_view s);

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
// Decodes %XX sequences (and nothing else: "+" stays "+"). Fails on a "%" not
// followed by two hex digits, with the text `invalid URL escape "%zz"`.
core::Result<std::string> unescapePath(std::string_view s);

}  // namespace vr::net
