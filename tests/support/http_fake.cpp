/*
 * Implements an in-memory HTTP client for tests: matcher and responder helpers, form and header
 * parsing, and FakeHttp, which answers each send from a list of stubs. send records every request,
 * picks the first stub that accepts it and still has uses left, and calls that stub's responder
 * after releasing the lock. When the fake is destroyed, requests nobody answered and required
 * stubs left unused are reported as test failures.
 */
#include "support/http_fake.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <utility>

namespace vr::test {

Matcher matchRequest(const std::string& method, const std::string& url) {
  // Method and url are captured by value, so the matcher outlives its arguments; `what` reads like
  // "GET <url>".
  return {method + " " + url, [=](const net::Request& req) { return req.method == method && req.url == url; }};
}

Matcher matchGet(const std::string& url) { return matchRequest("GET", url); }
Matcher matchPost(const std::string& url) { return matchRequest("POST", url); }

Matcher matchMethod(const std::string& method) {
  return {method + " <any URL>", [=](const net::Request& req) { return req.method == method; }};
}

Responder answer(int status, std::string body, std::string contentType) {
  // Each call builds a fresh Response from the captured values, so one responder can answer any
  // number of times.
  return [=](const net::Request&) -> core::Result<net::Response> {
    net::Response resp;
    resp.status = status;
    resp.contentType = contentType;
    resp.body = body;
    return resp;
  };
}

Responder jsonAnswer(int status, std::string body) { return answer(status, std::move(body)); }

Responder transportError(std::string message) {
  // This gives the failure side of core::Result, for code paths that handle a broken connection.
  return [=](const net::Request&) -> core::Result<net::Response> { return core::fail(core::Error(message)); };
}

namespace {

// -1 marks a non-hex character so the caller leaves the escape undecoded.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string formDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      // Together with the loop's ++i, all three characters of the escape are consumed.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::map<std::string, std::string> formFields(const std::string& body) {
  std::map<std::string, std::string> fields;
  std::string_view rest = body;
  // Pairs are split on '&', e.g. "a=1&b&a=2" gives a="1" and b="". emplace keeps the first value
  // of a repeated key, so the second a is dropped.
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    size_t eq = pair.find('=');
    fields.emplace(formDecode(pair.substr(0, eq)),
                   eq == std::string_view::npos ? std::string{} : formDecode(pair.substr(eq + 1)));
  }
  return fields;
}

std::string header(const net::Request& req, const std::string& name) {
  // Names are compared case-insensitively, as HTTP header names are.
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (const auto& [n, v] : req.headers)
    if (lower(n) == lower(name)) return v;
  return "";
}

FakeHttp::~FakeHttp() {
  // Reporting in the destructor fails the test that owns the fake; unused() takes the lock itself.
  for (const auto& what : unused()) ADD_FAILURE() << "stub never used: " << what;
  for (const auto& what : unanswered_) ADD_FAILURE() << "request no stub answered: " << what;
}

void FakeHttp::on(Matcher matcher, Responder responder, size_t times) {
  std::lock_guard lock(mu_);
  // Stubs are appended, so the earlier registration wins when several match.
  stubs_.push_back(Stub{std::move(matcher), std::move(responder), times, 0, false});
}

void FakeHttp::allow(Matcher matcher, Responder responder) {
  std::lock_guard lock(mu_);
  // kAlways is the largest size_t, which a use count never reaches, so this stub never runs out.
  stubs_.push_back(Stub{std::move(matcher), std::move(responder), kAlways, 0, true});
}

core::Result<net::Response> FakeHttp::send(const net::Request& req) {
  Responder responder;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(req);
    for (auto& stub : stubs_) {
      // A stub whose use count has reached `times` is passed over even when it matches.
      if (stub.used == stub.times || !stub.matcher.accepts(req)) continue;
      ++stub.used;
      // The responder is copied so it runs outside the lock; a responder that sends through this
      // fake again does not deadlock on the non-recursive mutex.
      responder = stub.responder;
      break;
    }
    if (!responder) {
      unanswered_.push_back(req.method + " " + req.url);
      // An unanswered request has already been added to requests_ above.
      return core::fail(core::Error("no stub for " + req.method + " " + req.url));
    }
  }
  return responder(req);
}

std::vector<net::Request> FakeHttp::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

size_t FakeHttp::count(const std::string& url) const {
  size_t n = 0;
  // This counts over the copy from requests(), so the lock is not held during the loop.
  for (const auto& r : requests())
    if (r.url == url) ++n;
  return n;
}

std::vector<std::string> FakeHttp::unused() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& stub : stubs_) {
    if (stub.optional) continue;
    // A kAlways stub needs one use, while a counted stub needs all of them, e.g. times 3 with 2
    // uses is reported.
    if (stub.times == kAlways ? stub.used == 0 : stub.used < stub.times) out.push_back(stub.matcher.what);
  }
  return out;
}

}  // namespace vr::test
