#include "net/url.hpp"

#include "core/strings.hpp"

namespace vr::net {

namespace {

// What a percent escape may stand for, and which bytes may stand as they are:
// anything in a path, user info or fragment; Go's host and IPv6 zone rules in
// the host.
enum class Part { Plain, Host, Zone };

bool isAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool isHex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int unhex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Whether ASCII byte `c` may stand unescaped in a host or zone (Go's
// shouldEscape for those parts, negated).
bool isHostByte(unsigned char c) {
  return isAlnum(c) || std::string_view("-_.~!$&'()*+,;=:[]<>\"").find(static_cast<char>(c)) != std::string_view::npos;
}

// Percent-decoding with Go's checks per part.
core::Result<std::string> unescape(std::string_view s, Part part) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size() || !isHex(static_cast<unsigned char>(s[i + 1])) ||
          !isHex(static_cast<unsigned char>(s[i + 2]))) {
        return core::fail(core::errorf("invalid URL escape {}", core::quote(s.substr(i, 3))));
      }
      int v = unhex(static_cast<unsigned char>(s[i + 1])) << 4 | unhex(static_cast<unsigned char>(s[i + 2]));
      std::string_view esc = s.substr(i, 3);
      if (part == Part::Host && unhex(static_cast<unsigned char>(s[i + 1])) < 8 && esc != "%25")
        return core::fail(core::errorf("invalid URL escape {}", core::quote(esc)));
      if (part == Part::Zone && esc != "%25" && v != ' ' && (v >= 0x80 || !isHostByte(static_cast<unsigned char>(v))))
        return core::fail(core::errorf("invalid URL escape {}", core::quote(esc)));
      out += static_cast<char>(v);
      i += 3;
      continue;
    }
    if (part != Part::Plain && c < 0x80 && !isHostByte(c))
      return core::fail(core::errorf("invalid character {} in host name", core::quote(s.substr(i, 1))));
    out += static_cast<char>(c);
    ++i;
  }
  return out;
}

bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char b : port.substr(1))
    if (b < '0' || b > '9') return false;
  return true;
}

// Go's validUserinfo: every non-ASCII byte is refused, as Go's rune loop does.
bool validUserinfo(std::string_view s) {
  for (unsigned char r : s)
    if (!isAlnum(r) && std::string_view("-._:~!$&'()*+,;=%@").find(static_cast<char>(r)) == std::string_view::npos)
      return false;
  return true;
}

struct SchemeSplit {
  std::string scheme;
  std::string_view rest;
};

core::Result<SchemeSplit> getScheme(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return SchemeSplit{"", raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return core::fail(core::Error("missing protocol scheme"));
      return SchemeSplit{std::string(raw.substr(0, i)), raw.substr(i + 1)};
    }
    return SchemeSplit{"", raw};
  }
  return SchemeSplit{"", raw};
}

// Dotted IPv4 as netip reads it: four decimal fields 0-255 without leading zeros.
bool isIPv4Dotted(std::string_view s) {
  int fields = 0;
  size_t i = 0;
  while (true) {
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    std::string_view field = s.substr(start, i - start);
    if (field.size() > 1 && field[0] == '0') return false;
    auto value = core::parseUnsignedDecimal(field);  // refuses the empty field
    if (!value || *value > 255) return false;
    ++fields;
    if (i == s.size()) break;
    if (s[i] != '.' || fields == 4) return false;
    ++i;
  }
  return fields == 4;
}

// An IPv6 address as Go's netip.ParseAddr reads one: eight groups of up to
// four hex digits, one "::" standing for the missing ones, an optional dotted
// IPv4 tail, and an optional non-empty "%zone".
bool isIPv6Address(std::string_view s) {
  size_t pct = s.find('%');
  if (pct != std::string_view::npos) {
    if (pct + 1 == s.size()) return false;  // an empty zone
    s = s.substr(0, pct);
  }
  int groups = 0;
  bool sawDoubleColon = false;
  size_t i = 0;
  if (s.substr(0, 2) == "::") {
    sawDoubleColon = true;
    i = 2;
  } else if (!s.empty() && s[0] == ':') {
    return false;
  }
  while (i < s.size()) {
    size_t start = i;
    while (i < s.size() && isHex(static_cast<unsigned char>(s[i])) && i - start < 5) ++i;
    size_t len = i - start;
    if (i < s.size() && s[i] == '.') {
      // An IPv4 tail takes the place of the last two groups.
      if (!isIPv4Dotted(s.substr(start))) return false;
      groups += 2;
      i = s.size();
      break;
    }
    if (len == 0 || len > 4) return false;
    ++groups;
    if (i == s.size()) break;
    if (s[i] != ':') return false;
    ++i;
    if (i < s.size() && s[i] == ':') {
      if (sawDoubleColon) return false;
      sawDoubleColon = true;
      ++i;
    } else if (i == s.size()) {
      return false;  // a single trailing ":"
    }
  }
  return sawDoubleColon ? groups < 8 : groups == 8;
}

core::Result<std::string> parseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return core::fail(core::Error("missing ']' in host"));
    std::string_view colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort))
      return core::fail(core::errorf("invalid port {} after host", core::quote(colonPort)));
    std::string_view inside = host.substr(1, close - 1);
    size_t zone = inside.find("%25");
    auto address = unescape(inside.substr(0, zone), Part::Host);
    if (!address) return core::fail(address.error());
    if (zone != std::string_view::npos) {
      auto z = unescape(inside.substr(zone), Part::Zone);
      if (!z) return core::fail(z.error());
      *address += *z;
    }
    if (!isIPv6Address(*address)) return core::fail(core::Error("invalid IP-literal"));
    return "[" + *address + "]" + std::string(colonPort);
  }
  size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && !validOptionalPort(host.substr(colon)))
    return core::fail(core::errorf("invalid port {} after host", core::quote(host.substr(colon))));
  return unescape(host, Part::Host);
}

core::Status parseAuthority(std::string_view authority, Url& u) {
  size_t at = authority.rfind('@');
  auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return core::fail(host.error());
  u.host = *host;
  if (at == std::string_view::npos) return {};
  std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) return core::fail(core::Error("invalid userinfo"));
  // Name and password are not kept, but their escapes are checked, each on
  // its own side of the first ":".
  size_t colon = userinfo.find(':');
  if (auto name = unescape(userinfo.substr(0, colon), Part::Plain); !name) return core::fail(name.error());
  if (colon != std::string_view::npos) {
    if (auto pass = unescape(userinfo.substr(colon + 1), Part::Plain); !pass) return core::fail(pass.error());
  }
  u.hasUser = true;
  return {};
}

bool hasControlByte(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// What follows the scheme, without the query: an opaque part (not read), or
// an optional authority and the path.
core::Status parseAfterScheme(std::string_view rest, Url& u) {
  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) return {};
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos)
      return core::fail(core::Error("first path segment in URL cannot contain colon"));
  }
  if (rest.substr(0, 2) == "//" && (!u.scheme.empty() || rest.substr(0, 3) != "///")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (auto st = parseAuthority(authority, u); !st) return core::fail(st.error());
  }
  auto path = unescape(rest, Part::Plain);
  if (!path) return core::fail(path.error());
  u.path = *path;
  return {};
}

// The parts of `text`; errors carry the reason alone.
core::Result<Url> parseParts(std::string_view text) {
  // The fragment goes first, so a "#" inside the query or the host ends them.
  std::string_view main = text;
  std::string_view fragment;
  if (size_t hash = text.find('#'); hash != std::string_view::npos) {
    main = text.substr(0, hash);
    fragment = text.substr(hash + 1);
  }
  if (hasControlByte(main)) return core::fail(core::Error("net/url: invalid control character in URL"));

  Url u;
  auto split = getScheme(main);
  if (!split) return core::fail(split.error());
  u.scheme = core::toLowerAscii(split->scheme);
  std::string_view rest = split->rest;
  // The query is not read: any bytes may follow the first "?".
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.hasQuery = true;
    rest = rest.substr(0, q);
  }
  if (auto st = parseAfterScheme(rest, u); !st) return core::fail(st.error());

  // The fragment is not kept, but its escapes are checked.
  if (auto f = unescape(fragment, Part::Plain); !f) return core::fail(f.error());
  return u;
}

}  // namespace

core::Result<Url> parseUrl(std::string_view text) {
  auto u = parseParts(text);
  if (!u) return core::fail(core::errorf("parse {}: {}", core::quote(text), u.error()));
  return u;
}

std::string urlHostname(const Url& u) {
  std::string_view host = u.host;
  size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && validOptionalPort(host.substr(colon))) host = host.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::string(host);
}

std::string urlOrigin(std::string_view text) {
  auto u = parseUrl(text);
  if (!u || (u->scheme != "http" && u->scheme != "https") || u->host.empty()) return "";
  std::string hostname = core::toLowerAscii(urlHostname(*u));
  if (hostname.empty()) return "";
  std::string_view host = u->host;
  std::string port;
  if (size_t colon = host.rfind(':'); colon != std::string_view::npos && validOptionalPort(host.substr(colon)))
    port = std::string(host.substr(colon + 1));
  while (port.size() > 1 && port.front() == '0') port.erase(0, 1);
  if (port.empty()) port = u->scheme == "https" ? "443" : "80";
  if (port.size() > 5 || std::stoul(port) > 65535) return "";
  if (hostname.find(':') != std::string::npos) hostname = "[" + hostname + "]";
  return u->scheme + "://" + hostname + ":" + port;
}

namespace {

bool isUnreserved(unsigned char c) { return isAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~'; }

std::string percentEncode(std::string_view s, std::string_view keep, bool spaceAsPlus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (isUnreserved(c) || keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else if (c == ' ' && spaceAsPlus) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

std::string escapePathSegment(std::string_view s) { return percentEncode(s, ":@&=+$", false); }

std::string escapePath(std::string_view s) { return percentEncode(s, ":@&=+$/;,", false); }

std::string escapeQueryValue(std::string_view s) { return percentEncode(s, "", true); }

}  // namespace vr::net
