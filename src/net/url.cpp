#include "net/url.hpp"

#include "core/strings.hpp"
#include "net/http.hpp"

namespace vr::net {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool hostCharAllowed(char c) {
  if (isAlpha(c) || isDigit(c)) return true;
  static constexpr std::string_view extra = "-_.~!$&'()*+,;=:[]<>\"%";
  return extra.find(c) != std::string_view::npos || static_cast<unsigned char>(c) >= 0x80;
}

core::Error parseError(std::string_view text, std::string_view reason) {
  return core::errorf("parse {}: {}", core::quote(text), reason);
}

}  // namespace

core::Result<Url> parseUrl(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return core::fail(parseError(text, "net/url: invalid control character in URL"));

  Url u;
  std::string_view rest = text;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    auto frag = unescapePath(rest.substr(hash + 1));
    if (!frag) return core::fail(parseError(text, frag.error().message()));
    u.fragment = *frag;
    rest = rest.substr(0, hash);
  }

  // Scheme: a letter, then letters, digits, "+", "-", "." up to ":".
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (isAlpha(c)) continue;
    if ((isDigit(c) || c == '+' || c == '-' || c == '.') && i > 0) continue;
    if (c == ':') {
      if (i == 0) return core::fail(parseError(text, "missing protocol scheme"));
      u.scheme = core::toLowerAscii(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    break;
  }

  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }

  if (!u.scheme.empty() && !rest.starts_with("/")) {
    // An opaque URL such as "mailto:x": no host, no path.
    return u;
  }
  if (u.scheme.empty() && !rest.starts_with("/")) {
    auto slash = rest.find('/');
    if (rest.substr(0, slash).find(':') != std::string_view::npos)
      return core::fail(parseError(text, "first path segment in URL cannot contain colon"));
  }

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      u.userInfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
    }
    std::string_view port;
    if (authority.starts_with("[")) {
      auto close = authority.find(']');
      if (close == std::string_view::npos) return core::fail(parseError(text, "missing ']' in host"));
      std::string_view after = authority.substr(close + 1);
      if (!after.empty() && !after.starts_with(":"))
        return core::fail(parseError(text, "invalid port " + core::quote(after) + " after host"));
      port = after;
    } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
      port = authority.substr(colon);
    }
    for (char c : port.substr(port.empty() ? 0 : 1))
      if (!isDigit(c)) return core::fail(parseError(text, "invalid port " + core::quote(port) + " after host"));
    for (char c : authority.substr(0, authority.size() - port.size()))
      if (!hostCharAllowed(c))
        return core::fail(parseError(text, "invalid character " + core::quote(std::string_view(&c, 1)) +
                                               " in host name"));
    auto host = unescapePath(authority);
    if (!host) return core::fail(parseError(text, host.error().message()));
    u.host = std::string(authority);
  }

  auto path = unescapePath(rest);
  if (!path) return core::fail(parseError(text, path.error().message()));
  u.path = *path;
  return u;
}

}  // namespace vr::net
