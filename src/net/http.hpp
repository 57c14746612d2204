// The process-wide HTTP client for the Registry (libcurl underneath).
//
// Every exchange is limited to 5 seconds from connect to the last body byte;
// proxies come from the standard environment variables (http_proxy,
// https_proxy, no_proxy; loopback addresses never go through a proxy); TLS
// uses the system trust store (net/curl.hpp, chooseTrustStore); HTTP/2 where offered; redirects are followed
// (at most 10) and an Authorization header never follows a redirect to another
// host or port; a request with a body (the OAuth POSTs, whose bodies hold
// codes and refresh tokens) follows a redirect only within its own origin
// (scheme, host and port); only http and https are spoken; no cookies are
// kept. Bodies are held in memory within two limits: one body at most
// Limits::maxBodyBytes, all bodies being read or decoded at once at most
// Limits::maxHeldBytes together. Idle
// connections are reused by later exchanges from any thread: finished
// transfers go back to a pool of at most 5, each keeping its connections alive
// for up to 90 seconds.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vr::net {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A lower limit than the client's Limits::maxBodyBytes for this answer's
  // body (0: the client's).
  size_t maxBodyBytes = 0;
};

struct Response {
  int status = 0;
  std::string contentType;  // media type of the body as sent, may carry parameters
  std::string body;
  // Set when the status line arrived but reading the body failed (for example
  // the time limit struck mid-body); `body` then holds what arrived.
  std::optional<core::Error> bodyError;
  // The share of the process's body budget (Limits::maxHeldBytes) this body
  // takes; given back when the last copy of the Response goes. A caller that
  // turns the body into something of the same size (a parsed document) keeps
  // it while it holds that.
  std::shared_ptr<const void> bodyCharge;
};

// Carried by the bodyError of an answer whose body was not read because it is
// too large: past Limits::maxBodyBytes (announced or arriving), or past what
// the budget of all bodies held at once has left. Its `body` is then empty.
inline const core::ErrorId kErrBodyTooLarge{"response body too large"};

// The error of a request made where no client was given (never in the
// program, whose commands always have one).
inline constexpr const char* kNoHttpClient = "no HTTP client to send the request with";

struct Limits {
  size_t maxBodyBytes = size_t{256} << 20;  // one body
  size_t maxHeldBytes = size_t{512} << 20;  // all bodies held at once, process-wide per client
};

// What every HTTP exchange of the program goes through. SharedClient is the
// real one; tests hand the code an in-memory one (tests/support/http_fake.hpp)
// that answers from a table of expected requests.
class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // One exchange. An error means no status line arrived; once a final status
  // line arrived the result is a Response (a body cut short sets its
  // bodyError). SharedClient::send says what the real one does.
  virtual core::Result<Response> send(const Request& req) = 0;

  // POSTs `fields` as application/x-www-form-urlencoded, fields in name order
  // (the map's order), names and values encoded by escapeQueryValue.
  // `headers` are sent as well (for example Accept).
  core::Result<Response> postForm(const std::string& url, const std::map<std::string, std::string>& fields,
                                  const std::vector<std::pair<std::string, std::string>>& headers = {});

 protected:
  HttpClient() = default;
  HttpClient(const HttpClient&) = default;
  HttpClient& operator=(const HttpClient&) = default;
};

class SharedClient final : public HttpClient {
 public:
  // The one client of the process, created on first use (app/env.cpp hands it
  // to the commands; nothing below app/ names it). libcurl itself is
  // loaded and set up on the first exchange (net/curl.hpp), so the cost is
  // paid only by commands that go online.
  static SharedClient& instance();

  // A client whose exchanges are limited to `timeout` and whose bodies to
  // `limits` (tests use small ones).
  explicit SharedClient(std::chrono::milliseconds timeout = std::chrono::seconds(5), Limits limits = {});
  ~SharedClient();
  SharedClient(const SharedClient&) = delete;
  SharedClient& operator=(const SharedClient&) = delete;

  // One exchange. An error means no status line arrived (connection, TLS, time
  // limit, too many redirects, a redirect of a request with a body to another
  // origin, which is not followed); its text is `<Method> "<url>": <reason>`,
  // except when libcurl cannot be loaded: then it is curlApi()'s line. Once a
  // final status line arrived the result is a Response; a body cut short sets
  // its bodyError. Safe to call from several threads at once; idle connections
  // are kept (at most 5) and reused by later exchanges from any thread.
  core::Result<Response> send(const Request& req) override;

 private:
  struct Impl;
  Impl* impl_;
};

// A URL with the password of its user-info part replaced by "xxxxx", for
// messages. Other text is returned unchanged.
std::string redactUrl(std::string_view url);

}  // namespace vr::net
