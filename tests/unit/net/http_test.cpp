#include "net/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "local_server.hpp"

namespace vr::net {
namespace {

using namespace std::chrono_literals;
using test::LocalServer;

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
  // The head must come within the limit: under Wine on a busy machine the
  // first exchange of a process can take longer than 300 ms.
#ifdef _WIN32
  SharedClient http(1s);
#else
  SharedClient http(300ms);
#endif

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
    set(name, value);
  }
  ~ScopedEnv() {
    if (old_)
      set(name_, *old_);
    else
      unset(name_);
  }

 private:
#ifdef _WIN32
  // The C runtime's copy and the process's block (which libcurl reads)
  // alike; an empty value takes the variable away, which libcurl and
  // the no_proxy list take as empty.
  static void set(const char* name, const std::string& value) { ::_putenv_s(name, value.c_str()); }
  static void unset(const char* name) { ::_putenv_s(name, ""); }
#else
  static void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
  static void unset(const char* name) { ::unsetenv(name); }
#endif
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
  origin.svr.Get("/direct",
                 [](const httplib::Request&, httplib::Response& res) { res.set_content("direct", "text/plain"); });
  origin.start();

  ScopedEnv httpProxy("http_proxy", proxy.url());
  ScopedEnv noProxy("no_proxy", "");
  ScopedEnv noProxyUpper("NO_PROXY", "");
  SharedClient http;

  // (Not "far" and "near": windows.h defines both as macros.)
  auto remote = http.send({"GET", "http://registry.invalid/gateway/x?y=1", {}, ""});
  ASSERT_TRUE(remote) << remote.error().message();
  EXPECT_EQ(remote->body, "via proxy");
  EXPECT_EQ(proxied, "http://registry.invalid/gateway/x?y=1");

  auto loopback = http.send({"GET", origin.url() + "/direct", {}, ""});
  ASSERT_TRUE(loopback) << loopback.error().message();
  EXPECT_EQ(loopback->body, "direct");
}

// A request with a body (the OAuth POSTs carry device codes and refresh
// tokens) follows a redirect only within its own origin; 307 and 308 repeat
// it with its body, the others turn it into a GET.
TEST(SharedClient, RequestsWithABodyFollowRedirectsOnlyWithinTheirOrigin) {
  LocalServer elsewhere;
  std::mutex mu;
  std::vector<std::string> elsewhereSaw;
  elsewhere.svr.Post("/steal", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    elsewhereSaw.push_back(req.body);
    res.set_content("{}", "application/json");
  });
  elsewhere.svr.Get("/steal", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    elsewhereSaw.push_back("GET " + req.body);
    res.set_content("{}", "application/json");
  });
  elsewhere.start();

  LocalServer origin;
  std::string landedMethod, landedBody;
  origin.svr.Post(R"(/away/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect(elsewhere.url() + "/steal", std::stoi(req.matches[1]));
  });
  origin.svr.Post(R"(/here/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect("/landing", std::stoi(req.matches[1]));
  });
  auto landing = [&](const httplib::Request& req, httplib::Response& res) {
    landedMethod = req.method;
    landedBody = req.body;
    res.set_content("landed", "text/plain");
  };
  origin.svr.Post("/landing", landing);
  origin.svr.Get("/landing", landing);
  origin.start();
  SharedClient http;

  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    auto away = http.postForm(origin.url() + "/away/" + std::to_string(status), {{"refresh_token", "secret-rt"}});
    ASSERT_FALSE(away);
    EXPECT_EQ(away.error().message(), "Post \"" + origin.url() + "/away/" + std::to_string(status) +
                                          "\": the server answered " + std::to_string(status) +
                                          " with a redirect to another origin (\"" + elsewhere.url() +
                                          "/steal\"); the redirect was not followed");

    landedMethod = landedBody = "";
    auto here = http.postForm(origin.url() + "/here/" + std::to_string(status), {{"refresh_token", "secret-rt"}});
    ASSERT_TRUE(here) << here.error().message();
    EXPECT_EQ(here->status, 200);
    EXPECT_EQ(here->body, "landed");
    bool repeats = status == 307 || status == 308;
    EXPECT_EQ(landedMethod, repeats ? "POST" : "GET");
    EXPECT_EQ(landedBody, repeats ? "refresh_token=secret-rt" : "");
  }
  std::lock_guard lock(mu);
  EXPECT_TRUE(elsewhereSaw.empty()) << elsewhereSaw.front();
}

TEST(SharedClient, ABodyAnnouncedPastTheLimitIsNotRead) {
  LocalServer server;
  std::atomic<size_t> served{0};
  server.svr.Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(4 << 20, "application/octet-stream", [&](size_t, size_t length, httplib::DataSink& sink) {
      static const std::string block(64 << 10, 'x');
      size_t n = std::min(length, block.size());
      served += n;
      return sink.write(block.data(), n);
    });
  });
  server.svr.Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
      static const std::string block(64 << 10, 'x');
      if (offset >= (4u << 20)) {
        sink.done();
        return true;
      }
      return sink.write(block.data(), block.size());
    });
  });
  server.start();
  SharedClient http(5s, Limits{.maxBodyBytes = 1 << 20, .maxHeldBytes = 4 << 20});

  for (const char* path : {"/big", "/chunked"}) {
    SCOPED_TRACE(path);
    auto res = http.send({"GET", server.url() + path, {}, ""});
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ(res->status, 200);
    ASSERT_TRUE(res->bodyError);
    EXPECT_EQ(res->bodyError->message(), "response body larger than 1048576 bytes");
    EXPECT_TRUE(core::is(*res->bodyError, kErrBodyTooLarge));
    // Nothing of the refused body is handed on.
    EXPECT_EQ(res->body, "");
    EXPECT_EQ(res->body.capacity(), std::string().capacity());
  }
}

// Five answers read at once share one budget: those that would take it past
// its limit fail with a clear error, the others arrive whole, and the budget
// is given back when their Responses go.
// A request may lower the body limit for its own answer, never raise it.
TEST(SharedClient, ARequestsOwnBodyLimitLowersTheClients) {
  LocalServer server;
  server.svr.Get("/half", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(512 << 10, 'x'), "application/octet-stream");
  });
  server.svr.Get("/two", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(2 << 20, 'x'), "application/octet-stream");
  });
  server.start();
  SharedClient http(5s, Limits{.maxBodyBytes = 1 << 20, .maxHeldBytes = 4 << 20});
  struct Case {
    const char* path;
    size_t requestLimit;
    std::string bodyError;  // empty: the body is read whole
  };
  const std::vector<Case> cases = {
      {"/half", 0, ""},
      {"/half", 1 << 20, ""},
      {"/half", 256 << 10, "response body larger than 262144 bytes"},
      {"/two", 8 << 20, "response body larger than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.requestLimit));
    Request req{"GET", server.url() + c.path, {}, ""};
    req.maxBodyBytes = c.requestLimit;
    auto res = http.send(req);
    ASSERT_TRUE(res) << res.error().message();
    if (c.bodyError.empty()) {
      EXPECT_FALSE(res->bodyError);
      EXPECT_EQ(res->body.size(), size_t{512} << 10);
    } else {
      ASSERT_TRUE(res->bodyError);
      EXPECT_EQ(res->bodyError->message(), c.bodyError);
      EXPECT_TRUE(core::is(*res->bodyError, kErrBodyTooLarge));
      EXPECT_EQ(res->body, "");
    }
  }
}

TEST(SharedClient, BodiesReadAtOnceShareOneBudget) {
  constexpr size_t kBody = 400 << 10;
  LocalServer server;
  server.svr.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kBody, "application/octet-stream", [&](size_t offset, size_t, httplib::DataSink& sink) {
      static const std::string body(kBody, 'y');
      if (offset == 0) {
        sink.write(body.data(), kBody / 2);
        return true;
      }
      server.pause(500);  // every exchange holds its first half now
      return sink.write(body.data() + offset, kBody - offset);
    });
  });
  server.start();
  SharedClient http(5s, Limits{.maxBodyBytes = 1 << 20, .maxHeldBytes = 1 << 20});

  std::vector<core::Result<Response>> results(5);
  {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
      threads.emplace_back([&, i] { results[i] = http.send({"GET", server.url() + "/slow", {}, ""}); });
    for (auto& t : threads) t.join();
  }
  int whole = 0, refused = 0;
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 200);
    if (!r->bodyError) {
      EXPECT_EQ(r->body.size(), kBody);
      ++whole;
      continue;
    }
    EXPECT_EQ(r->bodyError->message(),
              "response body not read: the answers being read at the same time would hold more than 1048576 bytes");
    EXPECT_TRUE(core::is(*r->bodyError, kErrBodyTooLarge));
    EXPECT_EQ(r->body, "");
    ++refused;
  }
  EXPECT_EQ(whole, 2);
  EXPECT_EQ(refused, 3);

  // Held bodies keep their share; once they go, a full budget is there again.
  results.clear();
  std::vector<core::Result<Response>> again;
  for (int i = 0; i < 2; ++i) again.push_back(http.send({"GET", server.url() + "/slow", {}, ""}));
  for (const auto& r : again) {
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE(r->bodyError) << r->bodyError->message();
  }
}

}  // namespace
}  // namespace vr::net
