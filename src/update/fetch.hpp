// One HTTP GET at a time for the release host, without following redirects:
// the caller decides, hop by hop, which headers go to which host.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace vr::update {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct FetchResponse {
  int status = 0;
  std::string body;
  // For a redirect status, the absolute URL the Location header points to
  // (relative locations resolved against the request URL); else empty.
  std::string location;
};

class Fetcher {
 public:
  virtual ~Fetcher() = default;
  // GETs `url` with `headers`. A body longer than `maxBytes` is an error.
  // Errors are transport failures (no status line); any status is a response.
  virtual core::Result<FetchResponse> get(const std::string& url, const Headers& headers, size_t maxBytes) = 0;
};

// libcurl underneath: proxies from the standard environment variables, TLS
// with the system trust store, a 30-second connect limit and an abort when
// fewer than 1 byte per second arrive over 60 seconds (no overall limit, so
// large downloads on slow lines finish). No compression is asked for, so
// the bytes are exactly those the host stores.
class CurlFetcher : public Fetcher {
 public:
  core::Result<FetchResponse> get(const std::string& url, const Headers& headers, size_t maxBytes) override;
};

}  // namespace vr::update
