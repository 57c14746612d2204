// The process-wide HTTP client for the Registry (libcurl underneath).
//
// Every exchange is limited to 5 seconds from connect to the last body byte;
// proxies come from the standard environment variables; TLS uses the system
// trust store; HTTP/2 where offered; redirects are followed (at most 10) and an
// Authorization header never follows a redirect to another host; idle
// connections are shared between threads (at most 5 per host).
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace vr::net {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct Response {
  int status = 0;
  std::string contentType;  // media type of the body as sent, may carry parameters
  std::string body;
  // Set when the status line arrived but reading the body failed (for example
  // the time limit struck mid-body); `body` then holds what arrived.
  std::optional<core::Error> bodyError;
};

class SharedClient {
 public:
  // The one client of the process. Created on first use; curl_global_init runs
  // before any thread exists (main calls it first).
  static SharedClient& instance();

  explicit SharedClient(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  ~SharedClient();
  SharedClient(const SharedClient&) = delete;
  SharedClient& operator=(const SharedClient&) = delete;

  // One exchange. An error means no status line arrived (connection, TLS, time
  // limit); its text is the transport's reason.
  core::Result<Response> send(const Request& req);

  // POSTs `fields` as application/x-www-form-urlencoded, fields in name order.
  core::Result<Response> postForm(const std::string& url, const std::map<std::string, std::string>& fields);

 private:
  struct Impl;
  Impl* impl_;
};

// Percent-encodes `s` for use as one path segment ("/" and "%" encoded too).
std::string escapePathSegment(std::string_view s);
// Percent-encodes `s` for a form or query value.
std::string escapeQueryValue(std::string_view s);

}  // namespace vr::net
