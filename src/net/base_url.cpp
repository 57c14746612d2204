#include "net/base_url.hpp"

namespace vr::net {

core::Result<BaseUrl> BaseUrl::parse(std::string_view text) {
  if (text.ends_with('/')) text.remove_suffix(1);
  auto parts = parseUrl(text);
  if (!parts) return core::fail(parts.error());
  return fromParsed(std::move(*parts), std::string(text));
}

BaseUrl BaseUrl::fromParsed(Url parts, std::string text) {
  BaseUrl u;
  u.parts_ = std::move(parts);
  u.text_ = std::move(text);
  return u;
}

BaseUrl BaseUrl::withPath(std::string_view path) const {
  BaseUrl u = *this;
  u.parts_.path += path;
  u.text_ += path;
  return u;
}

}  // namespace vr::net
