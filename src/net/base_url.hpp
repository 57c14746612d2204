// A base URL the program builds its requests below: read once, by parseUrl,
// and kept with its parts and its text, so that no user of it parses it again.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "net/url.hpp"

namespace vr::net {

class BaseUrl {
 public:
  // No URL: empty text and empty parts.
  BaseUrl() = default;

  // `text` with one trailing "/" removed, read by parseUrl; its errors are
  // parseUrl's, naming the text without that "/".
  static core::Result<BaseUrl> parse(std::string_view text);
  // A URL the caller has read already: `parts` must be what parseUrl gives
  // for `text` (the configuration rules build origins this way).
  static BaseUrl fromParsed(Url parts, std::string text);

  // The text the program prints, stores under and joins paths to: as
  // written, without the trailing "/".
  const std::string& text() const { return text_; }
  // The parsed parts of text().
  const Url& parts() const { return parts_; }
  bool empty() const { return text_.empty(); }

  // This URL with `path` (unescaped, beginning with "/", without "?" or "#")
  // added to its path and its text, as parsing text() + path would give for a
  // URL without query and fragment.
  BaseUrl withPath(std::string_view path) const;

  bool operator==(const BaseUrl& other) const = default;

 private:
  Url parts_;
  std::string text_;
};

}  // namespace vr::net
