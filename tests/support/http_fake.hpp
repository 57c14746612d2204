// An in-memory HTTP client for tests: a table of expected requests, each with
// its canned answer, in the manner of gh's httpmock. No socket is opened.
//
//   test::FakeHttp http;
//   http.on(test::matchGet("http://reg.test/gateway/api/v1/skills?enabled=true"),
//           test::jsonAnswer(200, R"({"skills":[]})"));
//   ... code under test sends through `http` ...
//   // when `http` goes away, a stub never used is a test failure
//
// A request is answered by the first stub, in the order registered, whose
// matcher accepts it and that is not used up; a stub answers once unless it
// was registered with `times` (kAlways: any number of times). A request no
// stub answers is a test failure and gets the error "no stub for <METHOD>
// <url>". Every request is recorded. Safe to use from several threads.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "net/http.hpp"

namespace vr::test {

// Whether a stub answers a request; `what` names it in failures.
struct Matcher {
  std::string what;
  std::function<bool(const net::Request&)> accepts;
};
// Exactly this method and URL.
Matcher matchRequest(const std::string& method, const std::string& url);
Matcher matchGet(const std::string& url);
Matcher matchPost(const std::string& url);
// Any request whose method is `method`.
Matcher matchMethod(const std::string& method);

// What a stub gives: a response, or a transport error.
using Responder = std::function<core::Result<net::Response>(const net::Request&)>;
// A status with a body of `contentType` ("application/json" by default).
Responder answer(int status, std::string body, std::string contentType = "application/json");
Responder jsonAnswer(int status, std::string body);
// A transport failure: no status line arrived; its text is `message`.
Responder transportError(std::string message);

// The fields of an application/x-www-form-urlencoded body, decoded.
std::map<std::string, std::string> formFields(const std::string& body);
// The value of the first header named `name` (any case), or "".
std::string header(const net::Request& req, const std::string& name);

class FakeHttp : public net::HttpClient {
 public:
  static constexpr size_t kAlways = static_cast<size_t>(-1);

  FakeHttp() = default;
  // Fails the running test for each stub not used as often as registered
  // (kAlways stubs need one use) and for each request no stub answered.
  ~FakeHttp() override;
  FakeHttp(const FakeHttp&) = delete;
  FakeHttp& operator=(const FakeHttp&) = delete;

  void on(Matcher matcher, Responder responder, size_t times = 1);
  // Stubs that may go unused (for fixtures that register answers a test may
  // not need).
  void allow(Matcher matcher, Responder responder);

  core::Result<net::Response> send(const net::Request& req) override;

  std::vector<net::Request> requests() const;
  // The requests whose URL is `url`.
  size_t count(const std::string& url) const;
  // The descriptions of stubs not used up yet (kAlways and allowed stubs
  // excluded once used, or always for allowed ones).
  std::vector<std::string> unused() const;

 private:
  struct Stub {
    Matcher matcher;
    Responder responder;
    size_t times = 1;
    size_t used = 0;
    bool optional = false;
  };
  mutable std::mutex mu_;
  std::vector<Stub> stubs_;
  std::vector<net::Request> requests_;
  std::vector<std::string> unanswered_;
};

}  // namespace vr::test
