// Test doubles for the token resolver: the OAuth endpoints in memory
// (OAuthFake, answered through test::FakeHttp without a socket) or on a local
// HTTP server (OAuthServer, cpp-httplib on 127.0.0.1, for what only a real
// connection shows: a server that never answers or is gone), both recording
// every request; and a clock whose sleeps only move time forward.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "auth/clock.hpp"
#include "support/http_fake.hpp"

namespace vr::test {

struct RecordedRequest {
  std::string path;
  std::string contentType;
  std::string authorization;
  std::string body;
  std::map<std::string, std::string> form;
};

struct Answer {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
};

inline Answer json(int status, const std::string& body) { return {status, "application/json", body}; }

class OAuthServer {
 public:
  using Handler = std::function<Answer(const RecordedRequest&)>;

  OAuthServer() {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      RecordedRequest r;
      r.path = req.path;
      r.contentType = req.get_header_value("Content-Type");
      r.authorization = req.get_header_value("Authorization");
      r.body = req.body;
      for (const auto& [k, v] : req.params) r.form.emplace(k, v);
      Handler h;
      {
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back(r);
        h = r.path == "/auth/oauth2/device/code" ? deviceCode : token;
      }
      if (hang_) {
        std::unique_lock<std::mutex> lock(mu_);
        released_.wait_for(lock, std::chrono::seconds(10), [this] { return stopping_; });
        return;
      }
      Answer a = h ? h(r) : Answer{404, "text/plain", "not found"};
      res.status = a.status;
      res.set_content(a.body, a.contentType.c_str());
    };
    svr_.Post("/auth/oauth2/device/code", handle);
    svr_.Post("/auth/oauth2/token", handle);
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~OAuthServer() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    released_.notify_all();
    svr_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<RecordedRequest> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  size_t count(const std::string& path) {
    size_t n = 0;
    for (const auto& r : requests())
      if (r.path == path) ++n;
    return n;
  }
  // Every request is accepted and never answered (until the server stops).
  void hang() { hang_ = true; }

  Handler deviceCode;
  Handler token;

 private:
  httplib::Server svr_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable released_;
  bool stopping_ = false;
  bool hang_ = false;
  std::vector<RecordedRequest> requests_;
};

inline const std::string kDevicePath = "/auth/oauth2/device/code";
inline const std::string kTokenPath = "/auth/oauth2/token";

// The two OAuth endpoints of `url()` answered in memory by the handlers, as
// OAuthServer answers them; `http` is the client to hand the code under test.
class OAuthFake {
 public:
  using Handler = OAuthServer::Handler;

  OAuthFake() {
    for (const std::string* path : {&kDevicePath, &kTokenPath})
      http.allow(matchPost(url() + *path), [this, path](const net::Request& req) -> core::Result<net::Response> {
        RecordedRequest r;
        r.path = *path;
        r.contentType = header(req, "Content-Type");
        r.authorization = header(req, "Authorization");
        r.body = req.body;
        r.form = formFields(req.body);
        Handler h;
        {
          std::lock_guard<std::mutex> lock(mu_);
          requests_.push_back(r);
          h = *path == kDevicePath ? deviceCode : token;
        }
        Answer a = h ? h(r) : Answer{404, "text/plain", "not found"};
        net::Response resp;
        resp.status = a.status;
        resp.contentType = a.contentType;
        resp.body = a.body;
        return resp;
      });
  }

  std::string url() const { return "http://oauth.test:8080"; }
  std::vector<RecordedRequest> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  size_t count(const std::string& path) {
    size_t n = 0;
    for (const auto& r : requests())
      if (r.path == path) ++n;
    return n;
  }

  Handler deviceCode;
  Handler token;
  FakeHttp http;

 private:
  std::mutex mu_;
  std::vector<RecordedRequest> requests_;
};

// Time that moves only when the code under test sleeps. The wall clock runs
// at `wallRate` times the monotonic one, to fake clock drift.
struct FakeClock {
  std::chrono::nanoseconds mono{std::chrono::hours(1)};
  auth::TimePoint wall{std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours(5)};
  double wallRate = 1.0;
  std::vector<std::chrono::nanoseconds> sleeps;

  auth::Clock clock() {
    return auth::Clock{
        [this] { return wall; },
        [this] { return mono; },
        [this](std::chrono::nanoseconds d) {
          sleeps.push_back(d);
          mono += d;
          wall += std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(d.count()) * wallRate));
        },
    };
  }
  std::chrono::nanoseconds slept() const {
    std::chrono::nanoseconds total{0};
    for (auto d : sleeps) total += d;
    return total;
  }
};

}  // namespace vr::test
