// The Registry skills client: what it sends and how it reads the answers over
// the in-memory HTTP fake; what only a real connection shows (the request on
// the wire, no answer, time limits, threads) against an in-process server.
#include "skills/client.hpp"
#include "skills/client_testing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

#include "core/strings.hpp"
#include "support/http_fake.hpp"
#include "unit/net/local_server.hpp"

namespace vr::skills {
namespace {

using namespace std::chrono_literals;
using test::LocalServer;
using ::testing::HasSubstr;
using ::testing::Not;

// A server whose every GET is answered by the current `answer`, recording what
// came in.
class SkillsClientTest : public ::testing::Test {
 protected:
  // The handler copies `answer` under the lock and calls it outside, so a test may replace the
  // answer while server threads run, and a slow answer never holds the mutex.
  void SetUp() override {
    server.svr.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::function<void(httplib::Response&)> a;
      {
        std::lock_guard lock(mu);
        // The target is the path and query as sent on the wire; only the last Authorization value
        // is kept.
        targets.push_back(req.target);
        auth = req.get_header_value("Authorization");
        a = answer;
      }
      a(res);
    });
    server.start();
  }

  // The body is set when it is non-empty, and for a 200 even when empty, so a 204 with no body
  // carries no content.
  void answerWith(int status, std::string body, std::string type = "application/json") {
    std::lock_guard lock(mu);
    answer = [=](httplib::Response& res) {
      res.status = status;
      if (!body.empty() || status == 200) res.set_content(body, type);
    };
  }

  Client client(std::string base = "") {
    // The default base has a /gateway path, so every test checks that the prefix is kept.
    auto c = makeClient(base.empty() ? server.url() + "/gateway" : base, "tok-123", http);
    EXPECT_TRUE(c) << c.error().message();
    return *c;
  }

  std::string lastTarget() {
    std::lock_guard lock(mu);
    return targets.empty() ? "" : targets.back();
  }

  std::mutex mu;
  std::vector<std::string> targets;
  std::string auth;
  // Until a test sets an answer, every GET gets a 500.
  std::function<void(httplib::Response&)> answer = [](httplib::Response& res) { res.status = 500; };
  // Declared after what its handler uses, so that it stops (and its threads
  // end) before those go away.
  LocalServer server;
  // Declared after the server so that it goes first and closes its connections.
  net::SharedClient http{2s};
};

// The client over the in-memory fake: each test lists the requests it expects
// with their answers, and every one of them must be sent.
class SkillsClientFake : public ::testing::Test {
 protected:
  // A base with both a port and a path checks that both survive URL building.
  static constexpr const char* kBase = "http://registry.test:8443/gateway";
  static std::string listUrl() { return std::string(kBase) + "/api/v1/skills?enabled=true"; }
  static std::string contentUrl(const std::string& escapedId) {
    return std::string(kBase) + "/api/v1/skills/" + escapedId + "/content";
  }
  // The fake answers only this exact GET URL, and every request a test registers must be sent.
  void answerList(int status, std::string body) { http.on(test::matchGet(listUrl()), test::jsonAnswer(status, body)); }
  void answerContent(const std::string& escapedId, int status, std::string body) {
    http.on(test::matchGet(contentUrl(escapedId)), test::jsonAnswer(status, body));
  }
  Client client(const std::string& base = kBase) {
    auto c = makeClient(base, "tok-123", http);
    EXPECT_TRUE(c) << c.error().message();
    return *c;
  }
  test::FakeHttp http;
};

// The scheme is lower-cased, and user info, query and fragment are dropped. The port and IPv6
// brackets stay in the host, the path is percent-decoded and a trailing slash is removed. A URL
// with no path gives an empty base path.
TEST(MakeClient, KeepsSchemeHostWithPortAndDecodedPath) {
  test::FakeHttp http;  // no request expected
  struct Case {
    std::string url, scheme, host, path;
  };
  const Case cases[] = {
      {"https://registry.example.com/gateway", "https", "registry.example.com", "/gateway"},
      {"https://registry.example.com/gateway/", "https", "registry.example.com", "/gateway"},
      {"HTTP://user:pw@127.0.0.1:8443/a%20b/gateway?x=1#frag", "http", "127.0.0.1:8443", "/a b/gateway"},
      {"http://[::1]:9000", "http", "[::1]:9000", ""},
      {"http://host", "http", "host", ""},
  };
  for (const auto& c : cases) {
    auto client = makeClient(c.url, "t", http);
    ASSERT_TRUE(client) << c.url << ": " << client.error().message();
    EXPECT_EQ(client->scheme(), c.scheme) << c.url;
    EXPECT_EQ(client->host(), c.host) << c.url;
    EXPECT_EQ(client->basePath(), c.path) << c.url;
  }
}

// Each message quotes the URL being parsed. The port and host cases quote it without its trailing
// slash, so the slash is stripped before parsing; the line-feed case keeps its slash because the
// line feed comes last.
TEST(MakeClient, RefusesUrlsThatDoNotParse) {
  test::FakeHttp http;  // no request expected
  const std::pair<std::string, std::string> cases[] = {
      {"http://host/%zz", "failed to parse Registry url: parse \"http://host/%zz\": invalid URL escape \"%zz\""},
      {"http://host:8x/", "failed to parse Registry url: parse \"http://host:8x\": invalid port \":8x\" after host"},
      {"://host", "failed to parse Registry url: parse \"://host\": missing protocol scheme"},
      {"http://ho st/", "failed to parse Registry url: parse \"http://ho st\": invalid character \" \" in host name"},
      {"http://host/\n",
       "failed to parse Registry url: parse \"http://host/\\n\": net/url: invalid control character in URL"},
  };
  for (const auto& [url, want] : cases) {
    auto c = makeClient(url, "t", http);
    ASSERT_FALSE(c) << url;
    EXPECT_EQ(c.error().message(), want);
  }
}

// The base with or without a trailing slash yields the same list URL, since the fake answers only
// listUrl(). The built request is a GET with the enabled=true query, exactly one header and an
// empty body.
TEST_F(SkillsClientFake, ListRequestHasOneQueryParameterAndTheBearerToken) {
  for (std::string base : {std::string(kBase), std::string(kBase) + "/"}) {
    answerList(200, R"({"skills":[]})");
    auto list = client(base).listSkills();
    ASSERT_TRUE(list) << list.error().message();
    ASSERT_FALSE(http.requests().empty());
    EXPECT_EQ(test::header(http.requests().back(), "Authorization"), "Bearer tok-123");
  }
  auto req = client().makeListSkillsRequest();
  ASSERT_TRUE(req);
  EXPECT_EQ(req->method, "GET");
  EXPECT_EQ(req->url, listUrl());
  EXPECT_EQ(req->headers, (decltype(req->headers){{"Authorization", "Bearer tok-123"}}));
  EXPECT_EQ(req->body, "");
}

// The id is percent-encoded as one path segment. Unreserved characters stay, a space becomes %20,
// and a slash becomes %2F so it cannot add a segment. A percent sign becomes %25, so "%2F" is sent
// as %252F rather than decoded first. ? and # are encoded so they cannot start a query or
// fragment.
TEST_F(SkillsClientTest, ContentIdTravelsAsOneSegmentEncodedOnce) {
  answerWith(200, R"({"id":"x"})");
  const std::pair<std::string, std::string> cases[] = {
      {"plain-id_1.2~", "/gateway/api/v1/skills/plain-id_1.2~/content"},
      {"a b", "/gateway/api/v1/skills/a%20b/content"},
      {"a/b", "/gateway/api/v1/skills/a%2Fb/content"},
      {"50%", "/gateway/api/v1/skills/50%25/content"},
      {"%2F", "/gateway/api/v1/skills/%252F/content"},
      {"..", "/gateway/api/v1/skills/../content"},
      {"q?x#y", "/gateway/api/v1/skills/q%3Fx%23y/content"},
  };
  for (const auto& [id, target] : cases) {
    auto c = client().getSkillContent(id);
    ASSERT_TRUE(c) << id << ": " << c.error().message();
    EXPECT_EQ(lastTarget(), target) << id;
    EXPECT_EQ(auth, "Bearer tok-123");
  }
  // A base path that needs encoding is encoded on the wire too.
  ASSERT_TRUE(client(server.url() + "/my%20gw").getSkillContent("id"));
  EXPECT_EQ(lastTarget(), "/my%20gw/api/v1/skills/id/content");
}

// Any status but 200 fails, 204 and 201 included, with a message quoting the code and the body.
// Each failure carries kErrUnexpectedStatus, so callers can use core::is to tell it from transport
// or decoding failures.
TEST_F(SkillsClientFake, EveryAnswerOtherThan200IsAnUnexpectedStatus) {
  const std::tuple<int, std::string, std::string> cases[] = {
      {500, "boom", "code '500', body 'boom'"},
      {401, R"({"error":"invalid_token"})", R"(code '401', body '{"error":"invalid_token"}')"},
      {204, "", "code '204', body ''"},
      {201, "{}", "code '201', body '{}'"},
      // The body is the server's text: its control characters (line feeds
      // included) arrive escaped, printable text as it is.
      {404, "line one\nline two", "code '404', body 'line one\\nline two'"},
      {502,
       "\x1b[2J\x1b]8;;http://x/\x07"
       "click\rdone ✓",
       "code '502', body '\\x1b[2J\\x1b]8;;http://x/\\aclick\\rdone ✓'"},
  };
  for (const auto& [status, body, tail] : cases) {
    answerList(status, body);
    answerContent("x", status, body);
    auto list = client().listSkills();
    ASSERT_FALSE(list) << status;
    EXPECT_EQ(list.error().message(), "Registry request returned non-200 status code: " + tail);
    EXPECT_TRUE(core::is(list.error(), kErrUnexpectedStatus));
    auto content = client().getSkillContent("x");
    ASSERT_FALSE(content) << status;
    EXPECT_EQ(content.error().message(), "Registry request returned non-200 status code: " + tail);
    EXPECT_TRUE(core::is(content.error(), kErrUnexpectedStatus));
  }
}

// A long error body is quoted cut, before it is escaped: the message stays a
// few kilobytes whatever the server sends, and says how much was left out.
TEST_F(SkillsClientFake, ALongErrorBodyIsQuotedCut) {
  // 100 << 10 is 102400 bytes. The message keeps the first kMaxQuotedBytes of them escaped, then
  // an ellipsis and the count of the rest: 102400 minus kMaxQuotedBytes.
  const std::string body(100 << 10, '\x01');
  answerList(500, body);
  answerContent("x", 500, body);
  const std::string want = "Registry request returned non-200 status code: code '500', body '" +
                           core::escapeControls(std::string(core::kMaxQuotedBytes, '\x01')) + "\u2026 (" +
                           std::to_string(body.size() - core::kMaxQuotedBytes) + " more bytes)'";
  auto list = client().listSkills();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), want);
  EXPECT_TRUE(core::is(list.error(), kErrUnexpectedStatus));
  auto content = client().getSkillContent("x");
  ASSERT_FALSE(content);
  EXPECT_EQ(content.error().message(), want);

  // The reader's message quotes what it last read: a long unterminated
  // string is cut the same way.
  answerList(200, R"({"skills":")" + std::string(100 << 10, 'a'));
  list = client().listSkills();
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().message().starts_with("failed to unmarshal list_skills response: "))
      << list.error().message();
  EXPECT_TRUE(list.error().message().ends_with(" more bytes)")) << list.error().message().substr(0, 200);
  // The bound leaves room for the prefix and the reader's own text around the cut quote.
  EXPECT_LT(list.error().message().size(), 3 * core::kMaxQuotedBytes);
}

// The list answer is bounded in bytes, records and JSON values; a list of as
// many skills as allowed still reads, by either reader.
TEST_F(SkillsClientFake, ListsPastTheirBoundsFailToUnmarshal) {
  // The list request carries kMaxListBytes as its body limit.
  auto req = client().makeListSkillsRequest();
  ASSERT_TRUE(req);
  EXPECT_EQ(req->maxBodyBytes, kMaxListBytes);

  // Joins n copies of a record into a list body, reserving the final size first, since n reaches
  // kMaxListedSkills.
  auto records = [](size_t n, std::string_view record) {
    std::string body = R"({"skills":[)";
    body.reserve(body.size() + n * (record.size() + 1) + 2);
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) body += ',';
      body += record;
    }
    return body + "]}";
  };
  // The quick reader reads the first; a byte that is not UTF-8 behind the
  // list sends the second to the general one.
  for (std::string_view tail : {std::string_view(""), std::string_view(",\"x\":\"\xff\"")}) {
    SCOPED_TRACE(tail.size());
    auto body = [&](size_t n) {
      std::string b = records(n, "{}");
      // The tail goes before the final brace, so it becomes a second member beside "skills".
      return b.insert(b.size() - 1, tail);
    };
    answerList(200, body(kMaxListedSkills));
    auto list = client().listSkills();
    ASSERT_TRUE(list) << list.error().message();
    EXPECT_EQ(list->size(), kMaxListedSkills);

    // One skill past the bound fails with the count message from either reader.
    answerList(200, body(kMaxListedSkills + 1));
    list = client().listSkills();
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message(), "failed to unmarshal list_skills response: the list names more than " +
                                          std::to_string(kMaxListedSkills) + " skills");
  }
}

TEST(SkillsClient, AContentAnswerOfTooManyValuesFailsToUnmarshal) {
  // Tiny values swell as a tree; the bound stops them before memory does.
  auto bodyOf = [](size_t values) {
    std::string b = R"({"files":[)";  // three values: the object, its key, the array
    // Each further empty array adds one value, so bodyOf(n) holds exactly n values: bodyOf(5) is
    // {"files":[[],[]]}, which is 3 + 2.
    for (size_t i = 3; i < values; ++i) b += i > 3 ? ",[]" : "[]";
    return b + "]}";
  };
  net::Response ok;
  ok.status = 200;
  ok.body = bodyOf(kMaxContentValues);
  auto content = decodeContentAnswer(ok);
  ASSERT_FALSE(content);  // the values fit; the files are not records
  EXPECT_THAT(content.error().message(), Not(HasSubstr("JSON values")));

  net::Response over;
  over.status = 200;
  over.body = bodyOf(kMaxContentValues + 1);
  content = decodeContentAnswer(over);
  ASSERT_FALSE(content);
  // One value over fails on the count alone, and this message carries no unmarshal prefix.
  EXPECT_EQ(content.error().message(), "more than " + std::to_string(kMaxContentValues) + " JSON values");
}

// Bodies that are empty, truncated, of the wrong top-level shape, or holding a member of the wrong
// type or range all fail as unmarshal errors, never as kErrUnexpectedStatus.
TEST_F(SkillsClientFake, BodiesThatAreNotTheExpectedJsonFailToUnmarshal) {
  const std::string cases[] = {"",
                               "   ",
                               "{",
                               "[1,2]",
                               "\"text\"",
                               R"({"skills":{}})",
                               R"({"skills":[{"version":"3"}]})",
                               R"({"skills":[{"version":1.5}]})",
                               R"({"skills":[{"id":7}]})",
                               R"({"skills":[{"createdByRegistry":"yes"}]})",
                               R"({"skills":[{"fileCount":18446744073709551615}]})"};
  for (const auto& body : cases) {
    answerList(200, body);
    auto list = client().listSkills();
    ASSERT_FALSE(list) << body;
    EXPECT_TRUE(list.error().message().starts_with("failed to unmarshal list_skills response: "))
        << list.error().message();
    EXPECT_FALSE(core::is(list.error(), kErrUnexpectedStatus));
  }
  // A content answer fails the same way when a file flag is a string, the front matter is not an
  // object, allowedTools is not a list of strings, or the body is not text.
  const std::string contentCases[] = {"",
                                      "nope",
                                      R"({"files":[{"available":"true"}]})",
                                      R"({"frontmatter":[]})",
                                      R"({"allowedTools":"Read"})",
                                      R"({"allowedTools":[1]})",
                                      R"({"body":{}})"};
  for (const auto& body : contentCases) {
    answerContent("x", 200, body);
    auto content = client().getSkillContent("x");
    ASSERT_FALSE(content) << body;
    EXPECT_TRUE(content.error().message().starts_with("failed to unmarshal get_skill_content response: "))
        << content.error().message();
  }
}

// An ignored member or the front matter nested far deeper than any real
// answer fails like any other malformed answer, instead of running the
// program out of stack.
TEST_F(SkillsClientFake, AnswersNestedPastTheReadersLimitFailToUnmarshal) {
  // deep(n) is n opening brackets followed by n closing ones.
  auto deep = [](size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // Three levels before the brackets: the 510th bracket opens level 513.
  const std::string listHead = R"({"skills":[{"id":"a","name":"a","version":1,"ignored":)";
  // Columns start at 1, so listHead.size() + 510 is the column of the 510th bracket, the first one
  // past the limit.
  answerList(200, listHead + deep(300000) + "}]}");
  auto list = client().listSkills();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "failed to unmarshal list_skills response: parse error at line 1, column " +
                                        std::to_string(listHead.size() + 510) + ": nesting deeper than 512 levels");

  // {"k": five bytes a level; the 512th of them opens level 513.
  const std::string contentHead = R"({"id":"x","description":"d","frontmatter":)";
  std::string frontmatter;
  for (int i = 0; i < 100000; ++i) frontmatter += "{\"k\":";
  frontmatter += "1" + std::string(100000, '}');
  answerContent("x", 200, contentHead + frontmatter + "}");
  auto content = client().getSkillContent("x");
  ASSERT_FALSE(content);
  // The first 511 groups take 511 * 5 = 2555 bytes after the head, so the brace of the 512th group
  // sits at column head + 2555 + 1.
  EXPECT_EQ(content.error().message(),
            "failed to unmarshal get_skill_content response: parse error at line 1, column " +
                std::to_string(contentHead.size() + 511 * 5 + 1) + ": nesting deeper than 512 levels");

  // The deepest answer allowed still reads.
  answerList(200, R"({"skills":[{"id":"a","ignored":)" + deep(509) + "}]}");
  // Three levels plus 509 brackets make exactly 512, the deepest nesting that still reads.
  list = client().listSkills();
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(list->size(), 1u);
}

// Member names match without regard to case, unknown members are ignored, and missing or null
// members become empty, zero or false. A null body, a null list or {} gives no skills, and a null
// element becomes an empty record. A negative version is kept, text after the first complete value
// is never read, and of two spellings of one key the last wins.
TEST_F(SkillsClientFake, ListReadsMembersWithoutRegardToCaseAndOnlyTheFirstValue) {
  const std::pair<std::string, std::vector<Metadata>> cases[] = {
      {"{}", {}},
      {"null", {}},
      {R"({"skills":null})", {}},
      {R"({"skills":[]} and then garbage)", {}},
      {R"({"Skills":[{"ID":"a","NAME":"one","Version":3,"filecount":2,"CreatedByRegistry":true,"extra":[1]}]})",
       {{"a", "one", 3, 2, true}}},
      {R"({"skills":[{"id":"a","version":null},null,{"id":"b","version":-2}]} {"skills":[]})",
       {{"a", "", 0, 0, false}, {}, {"b", "", -2, 0, false}}},
      {R"({"skills":[{"id":"first","Id":"last"}]})", {{"last", "", 0, 0, false}}},
  };
  for (const auto& [body, want] : cases) {
    answerList(200, body);
    auto list = client().listSkills();
    ASSERT_TRUE(list) << body << ": " << list.error().message();
    EXPECT_EQ(*list, want) << body;
  }
}

// allowedTools: [] must stay present and empty, unlike the absent or null member below, so callers
// can tell "no tools" from "not given". frontmatter is kept as a JSON object in the answer's
// member order, and unknown members are dropped.
TEST_F(SkillsClientFake, ContentKeepsEveryMemberAndTellsAbsentToolsFromEmptyOnes) {
  answerContent("s1", 200, R"({
    "id": "s1", "NAME": "skill", "description": "d", "body": "---\na: 1\n---\n# Hi\n",
    "frontmatter": {"license": "MIT", "n": 3, "f": 1.5, "nested": {"k": [1, "x", null]}},
    "disableModelInvocation": true, "userinvocable": true, "allowedTools": [],
    "files": [
      {"relativePath": "a/b.txt", "content": "text", "available": true},
      {"relativePath": "bin", "body": "AP8=", "isBinary": true, "isExecutable": true, "available": true},
      {"relativePath": "gone", "available": false, "unavailableReason": "too big"}
    ],
    "unknown": {"ignored": true}
  })");
  auto c = client().getSkillContent("s1");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->id, "s1");
  EXPECT_EQ(c->name, "skill");
  EXPECT_EQ(c->description, "d");
  EXPECT_EQ(c->body, "---\na: 1\n---\n# Hi\n");
  EXPECT_EQ(c->frontmatter.dump(), R"({"license":"MIT","n":3,"f":1.5,"nested":{"k":[1,"x",null]}})");
  EXPECT_TRUE(c->disableModelInvocation);
  EXPECT_TRUE(c->userInvocable);
  ASSERT_TRUE(c->allowedTools.has_value());
  EXPECT_TRUE(c->allowedTools->empty());
  ASSERT_EQ(c->files.size(), 3u);
  EXPECT_EQ(c->files[0].relativePath, "a/b.txt");
  EXPECT_EQ(c->files[0].content, "text");
  EXPECT_TRUE(c->files[0].available);
  EXPECT_EQ(c->files[1].body, "AP8=");
  EXPECT_TRUE(c->files[1].isBinary);
  EXPECT_TRUE(c->files[1].isExecutable);
  EXPECT_FALSE(c->files[2].available);
  EXPECT_EQ(c->files[2].unavailableReason, "too big");

  // With no frontmatter or files given, these default to an empty object and an empty list.
  for (std::string body : {R"({"id":"s1"})", R"({"id":"s1","allowedTools":null})"}) {
    answerContent("s1", 200, body);
    auto bare = client().getSkillContent("s1");
    ASSERT_TRUE(bare) << bare.error().message();
    EXPECT_FALSE(bare->allowedTools.has_value()) << body;
    EXPECT_TRUE(bare->frontmatter.is_object());
    EXPECT_TRUE(bare->frontmatter.empty());
    EXPECT_TRUE(bare->files.empty());
  }
  // A null inside allowedTools becomes an empty string rather than failing the answer.
  answerContent("s1", 200, R"json({"allowedTools":["Read",null,"Bash(git:*)"]})json");
  auto tools = client().getSkillContent("s1");
  ASSERT_TRUE(tools);
  EXPECT_EQ(*tools->allowedTools, (std::vector<std::string>{"Read", "", "Bash(git:*)"}));
}

TEST_F(SkillsClientTest, NoAnswerIsARequestError) {
  // Starting and then destroying a server yields a port whose listener has just closed, so the
  // request gets no answer.
  int port;
  {
    LocalServer gone;
    gone.start();
    port = gone.port();
  }
  auto c = makeClient("http://127.0.0.1:" + std::to_string(port) + "/gateway", "t", http);
  ASSERT_TRUE(c);
  auto list = c->listSkills();
  // The failure is reported as a request error that quotes the URL, not as a status or decoding
  // error.
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().message().starts_with("failed to make list_skills request: Get \"http://127.0.0.1:"))
      << list.error().message();
  auto content = c->getSkillContent("x");
  ASSERT_FALSE(content);
  EXPECT_TRUE(content.error().message().starts_with("failed to make get_skill_content request: "));
}

// Timeouts with a short client limit: before the status line, mid-body, and
// after a complete first value.
class SkillsClientTimeoutTest : public SkillsClientTest {
 protected:
  // The answer waits headerDelayMs before the status line and sends `head` at once. It then waits
  // 3 s before `tail`, longer than either short client limit.
  void answerSlowly(int status, std::string head, std::string tail, int headerDelayMs) {
    std::lock_guard lock(mu);
    answer = [=, this](httplib::Response& res) {
      server.pause(headerDelayMs);
      res.status = status;
      size_t total = head.size() + tail.size();
      res.set_content_provider(total, "application/json", [=, this](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset == 0 && !head.empty()) {
          sink.write(head.data(), head.size());
          return true;
        }
        server.pause(3000);
        sink.write(tail.data(), tail.size());
        return true;
      });
    };
  }
  // What comes at once must come within the limit: under Wine on a busy
  // machine the first exchange of a process can take longer than 300 ms.
#ifdef _WIN32
  net::SharedClient shortHttp{1s};
#else
  net::SharedClient shortHttp{300ms};
#endif
  Client shortClient() {
    auto c = makeClient(server.url() + "/gateway", "t", shortHttp);
    return *c;
  }
};

// A 2000 ms wait before the status line exceeds the limit, so both calls fail as request errors,
// not decoding errors.
TEST_F(SkillsClientTimeoutTest, BeforeTheStatusLineTheRequestFails) {
  answerSlowly(200, "{}", "", 2000);
  auto list = shortClient().listSkills();
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().message().starts_with("failed to make list_skills request: ")) << list.error().message();
  auto content = shortClient().getSkillContent("x");
  ASSERT_FALSE(content);
  EXPECT_TRUE(content.error().message().starts_with("failed to make get_skill_content request: "));
}

// A 200 whose body stalls mid-value fails in decoding. A 503 that stalls reports the read failure
// in place of the body and is still tagged kErrUnexpectedStatus.
TEST_F(SkillsClientTimeoutTest, MidBodyTheDecodingFails) {
  answerSlowly(200, R"({"skills":[{"id":)", R"("a"}]})", 0);
  auto list = shortClient().listSkills();
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().message().starts_with("failed to unmarshal list_skills response: "))
      << list.error().message();
  auto content = shortClient().getSkillContent("x");
  ASSERT_FALSE(content);
  EXPECT_TRUE(content.error().message().starts_with("failed to unmarshal get_skill_content response: "))
      << content.error().message();

  answerSlowly(503, "partial", " rest", 0);
  auto failed = shortClient().listSkills();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with(
      "Registry request returned non-200 status code: code '503': failed to read response body: "))
      << failed.error().message();
  EXPECT_TRUE(core::is(failed.error(), kErrUnexpectedStatus));
}

// The reader stops after the first complete value, so the stalled "more" is never waited for and
// the answer reads.
TEST_F(SkillsClientTimeoutTest, ACompleteFirstValueCountsEvenIfTheRestStalls) {
  answerSlowly(200, R"({"id":"s1","body":"b"} )", "more", 0);
  auto content = shortClient().getSkillContent("s1");
  ASSERT_TRUE(content) << content.error().message();
  EXPECT_EQ(content->body, "b");
}

// Five threads make four requests each, 20 in all. Each answer waits 20 ms so the requests overlap
// on the shared client, and every one must succeed.
TEST_F(SkillsClientTest, FiveThreadsShareOneClient) {
  {
    std::lock_guard lock(mu);
    // The answer is swapped under the lock because server threads read it.
    answer = [this](httplib::Response& res) {
      server.pause(20);
      res.set_content(R"({"id":"same","body":"b"})", "application/json");
    };
  }
  Client shared = client();
  std::atomic<int> ok = 0;
  std::vector<std::thread> workers;
  for (int t = 0; t < 5; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < 4; ++i) {
        auto c = shared.getSkillContent("id-" + std::to_string(t));
        if (c && c->body == "b") ++ok;
      }
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(ok, 20);
}

}  // namespace
}  // namespace vr::skills
