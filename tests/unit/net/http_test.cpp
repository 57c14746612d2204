#include "net/http.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "local_server.hpp"

namespace vr::net {
namespace {

using namespace std::chrono_literals;
using test::LocalServer;

TEST(Escape, PathSegmentQueryAndPathTables) {
  struct Case {
    std::string in, segment, query, path;
  };
  const Case cases[] = {
      {"abc-_.~XYZ09", "abc-_.~XYZ09", "abc-_.~XYZ09", "abc-_.~XYZ09"},
      {"a b", "a%20b", "a+b", "a%20b"},
      {"a/b", "a%2Fb", "a%2Fb", "a/b"},
      {"50%", "50%25", "50%25", "50%25"},
      {"%25", "%2525", "%2525", "%2525"},
      {"k=v&x+y:z@$", "k=v&x+y:z@$", "k%3Dv%26x%2By%3Az%40%24", "k=v&x+y:z@$"},
      {"a;b,c?d#e", "a%3Bb%2Cc%3Fd%23e", "a%3Bb%2Cc%3Fd%23e", "a;b,c%3Fd%23e"},
      {"\xc3\xa9\x01", "%C3%A9%01", "%C3%A9%01", "%C3%A9%01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapePathSegment(c.in), c.segment) << c.in;
    EXPECT_EQ(escapeQueryValue(c.in), c.query) << c.in;
    EXPECT_EQ(escapePath(c.in), c.path) << c.in;
    EXPECT_EQ(unescapePath(escapePathSegment(c.in)).value(), c.in);
  }
  EXPECT_EQ(unescapePath("%zz").error().message(), "invalid URL escape \"%zz\"");
  EXPECT_EQ(unescapePath("ab%4").error().message(), "invalid URL escape \"%4\"");
}

TEST(Escape, RedactUrlHidesOnlyThePassword) {
  EXPECT_EQ(redactUrl("https://user:secret@host/p?q"), "https://user:xxxxx@host/p?q");
  EXPECT_EQ(redactUrl("https://user@host/p"), "https://user@host/p");
  EXPECT_EQ(redactUrl("https://host/a@b"), "https://host/a@b");
}

TEST(SharedClient, PostFormSendsFieldsInNameOrderAsUrlEncodedForm) {
  LocalServer server;
  std::string body, contentType;
  server.svr.Post("/token", [&](const httplib::Request& req, httplib::Response& res) {
    body = req.body;
    contentType = req.get_header_value("Content-Type");
    res.set_content(R"({"ok":true})", "application/json; charset=utf-8");
  });
  server.start();
  SharedClient http;

  auto res = http.postForm(server.url() + "/token",
                           {{"scope", "skills-read"}, {"client_id", "velmor-registry-cli"}, {"x y", "a&b=c"}});
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->contentType, "application/json; charset=utf-8");
  EXPECT_EQ(res->body, R"({"ok":true})");
  EXPECT_FALSE(res->bodyError);
  EXPECT_EQ(body, "client_id=velmor-registry-cli&scope=skills-read&x+y=a%26b%3Dc");
  EXPECT_EQ(contentType, "application/x-www-form-urlencoded");
}

TEST(SharedClient, NonSuccessStatusesAreResponsesNotErrors) {
  LocalServer server;
  server.svr.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("nope", "text/plain");
  });
  server.svr.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  server.start();
  SharedClient http;

  auto missing = http.send({"GET", server.url() + "/missing", {}, ""});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "nope");
  auto empty = http.send({"GET", server.url() + "/empty", {}, ""});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 204);
  EXPECT_EQ(empty->body, "");
}

TEST(SharedClient, TransportFailuresNameMethodAndUrl) {
  SharedClient http(1s);
  // A port that was just free: nothing listens there.
  int port;
  {
    LocalServer probe;
    probe.start();
    port = probe.port();
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  auto res = http.send({"GET", url, {}, ""});
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().message().starts_with("Get \"" + url + "\": ")) << res.error().message();

  auto ftp = http.send({"GET", "ftp://127.0.0.1/x", {}, ""});
  ASSERT_FALSE(ftp);
}

TEST(SharedClient, HeaderValuesWithLineBreaksAreRefusedBeforeSending) {
  LocalServer server;
  int hits = 0;
  server.svr.Get("/x", [&](const httplib::Request&, httplib::Response&) { ++hits; });
  server.start();
  SharedClient http;
  auto res = http.send({"GET", server.url() + "/x", {{"Authorization", "Bearer a\r\nX-Evil: 1"}}, ""});
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().message().find("invalid header field value for \"Authorization\""), std::string::npos);
  EXPECT_EQ(res.error().message().find("X-Evil"), std::string::npos);
  EXPECT_EQ(hits, 0);
}

TEST(SharedClient, TimeLimitBeforeTheStatusLineIsATransportError) {
  LocalServer server;
  server.svr.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    server.pause(2000);
    res.set_content("late", "text/plain");
  });
  server.start();
  SharedClient http(200ms);

  auto start = std::chrono::steady_clock::now();
  auto res = http.send({"GET", server.url() + "/slow", {}, ""});
  ASSERT_FALSE(res);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_NE(res.error().message().find("timed out"), std::string::npos) << res.error().message();
}

TEST(SharedClient, TimeLimitMidBodyKeepsTheStatusAndSetsBodyError) {
  LocalServer server;
  server.svr.Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(10, "application/json", [&](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset == 0) {
        sink.write("{\"a\":", 5);
        return true;
      }
      server.pause(2000);
      sink.write("1}   ", 5);
      return true;
    });
  });
  server.start();
  SharedClient http(300ms);

  auto res = http.send({"GET", server.url() + "/stall", {}, ""});
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "{\"a\":");
  ASSERT_TRUE(res->bodyError);
  EXPECT_NE(res->bodyError->message().find("timed out"), std::string::npos) << res->bodyError->message();
}

TEST(SharedClient, AuthorizationStaysWithTheHostItWasMeantFor) {
  LocalServer other;
  std::string otherAuth = "unset";
  other.svr.Get("/landing", [&](const httplib::Request& req, httplib::Response& res) {
    otherAuth = req.get_header_value("Authorization");
    res.set_content("other", "text/plain");
  });
  other.start();
  LocalServer origin;
  std::string sameHostAuth = "unset";
  origin.svr.Get("/away", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.url() + "/landing", 302);
  });
  origin.svr.Get("/here", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/landing", 307); });
  origin.svr.Get("/landing", [&](const httplib::Request& req, httplib::Response& res) {
    sameHostAuth = req.get_header_value("Authorization");
    res.set_content("origin", "text/plain");
  });
  origin.start();
  SharedClient http;

  auto away = http.send({"GET", origin.url() + "/away", {{"Authorization", "Bearer secret"}}, ""});
  ASSERT_TRUE(away) << away.error().message();
  EXPECT_EQ(away->body, "other");
  EXPECT_EQ(otherAuth, "");

  auto here = http.send({"GET", origin.url() + "/here", {{"Authorization", "Bearer secret"}}, ""});
  ASSERT_TRUE(here) << here.error().message();
  EXPECT_EQ(here->body, "origin");
  EXPECT_EQ(sameHostAuth, "Bearer secret");
}

TEST(SharedClient, KeepsNoCookies) {
  LocalServer server;
  std::string cookieSeen = "unset";
  server.svr.Get("/set", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "session=abc; Path=/");
    res.set_redirect("/check", 302);
  });
  server.svr.Get("/check", [&](const httplib::Request& req, httplib::Response& res) {
    cookieSeen = req.get_header_value("Cookie");
    res.set_content("ok", "text/plain");
  });
  server.start();
  SharedClient http;
  ASSERT_TRUE(http.send({"GET", server.url() + "/set", {}, ""}));
  EXPECT_EQ(cookieSeen, "");
  cookieSeen = "unset";
  ASSERT_TRUE(http.send({"GET", server.url() + "/check", {}, ""}));
  EXPECT_EQ(cookieSeen, "");
}

TEST(SharedClient, StopsAfterTenRedirects) {
  LocalServer server;
  int hops = 0;
  server.svr.Get("/loop", [&](const httplib::Request&, httplib::Response& res) {
    ++hops;
    res.set_redirect("/loop", 302);
  });
  server.start();
  SharedClient http;
  auto res = http.send({"GET", server.url() + "/loop", {}, ""});
  ASSERT_FALSE(res);
  EXPECT_EQ(hops, 11);  // the first request and ten redirects followed
}

TEST(SharedClient, ThreadsReuseIdleConnections) {
  LocalServer server;
  std::mutex mu;
  std::set<int> clientPorts;
  server.svr.Get("/x", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu);
      clientPorts.insert(req.remote_port);
    }
    res.set_content("ok", "text/plain");
  });
  server.start();
  SharedClient http;

  std::vector<std::thread> workers;
  std::atomic<int> failures = 0;
  for (int t = 0; t < 5; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < 6; ++i) {
        auto res = http.send({"GET", server.url() + "/x", {}, ""});
        if (!res || res->status != 200) ++failures;
      }
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(failures, 0);
  // Thirty exchanges over at most five connections.
  std::lock_guard lock(mu);
  EXPECT_LE(clientPorts.size(), 5u);
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SharedClient, UsesTheProxyFromTheEnvironmentExceptForLoopback) {
  LocalServer proxy;
  std::string proxied;
  proxy.svr.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    proxied = req.target;
    res.set_content("via proxy", "text/plain");
  });
  proxy.start();
  LocalServer origin;
  origin.svr.Get("/direct", [](const httplib::Request&, httplib::Response& res) { res.set_content("direct", "text/plain"); });
  origin.start();

  ScopedEnv httpProxy("http_proxy", proxy.url());
  ScopedEnv noProxy("no_proxy", "");
  ScopedEnv noProxyUpper("NO_PROXY", "");
  SharedClient http;

  auto far = http.send({"GET", "http://registry.invalid/gateway/x?y=1", {}, ""});
  ASSERT_TRUE(far) << far.error().message();
  EXPECT_EQ(far->body, "via proxy");
  EXPECT_EQ(proxied, "http://registry.invalid/gateway/x?y=1");

  auto near = http.send({"GET", origin.url() + "/direct", {}, ""});
  ASSERT_TRUE(near) << near.error().message();
  EXPECT_EQ(near->body, "direct");
}

}  // namespace
}  // namespace vr::net
