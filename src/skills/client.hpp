// The Registry's skills API: list the skills the user may use and fetch one
// skill's content.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "net/base_url.hpp"
#include "net/http.hpp"
#include "skills/types.hpp"

namespace vr::skills {

// Carried by every error about an answer whose status is not 200.
inline const core::ErrorId kErrUnexpectedStatus{"Registry request returned non-200 status code"};

// Bounds of the list answer, so that what a server sends never takes more
// memory than a machine has: its body (a record takes about 150 bytes, so
// 200,000 records fit with room to spare), the skills it may list, and the
// JSON values the general reader builds a tree of when the quick reader
// gives up (a record has about a dozen).
inline constexpr size_t kMaxListBytes = size_t{64} << 20;
inline constexpr size_t kMaxListedSkills = 200000;
inline constexpr size_t kMaxListValues = 32 * kMaxListedSkills;
// The JSON values of one content answer (a supporting file takes about ten):
// a body of tiny values would otherwise swell about twentyfold as a tree,
// while a real skill's files are a few large strings.
inline constexpr size_t kMaxContentValues = 2000000;

// A client for one gateway base URL and one access token. Immutable after
// construction; copies may be used from several threads at once.
class Client {
 public:
  // Scheme, host (with its port when the URL names one) and decoded path of
  // the base URL; user-info, query and fragment are dropped.
  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  const std::string& basePath() const { return basePath_; }

  // GET <base>/api/v1/skills?enabled=true. The skills in the server's order;
  // an absent or null "skills" member gives an empty list. A body past
  // kMaxListBytes is not read ("response body larger than <n> bytes").
  core::Result<std::vector<Metadata>> listSkills() const;

  // GET <base>/api/v1/skills/<id>/content with the id percent-encoded once as
  // one path segment. Safe to call from several threads at once.
  core::Result<Content> getSkillContent(const std::string& id) const;
  // getSkillContent in two halves: the exchange (request, send, status), and
  // the decoding of its answer (decodeSkillContent), which a caller may leave
  // to another thread. Together they give what getSkillContent gives.
  core::Result<net::Response> fetchSkillContent(const std::string& id) const;
  static core::Result<Content> decodeSkillContent(net::Response& answer);

  // The two requests, as they go on the wire (tests look at them).
  core::Result<net::Request> makeListSkillsRequest() const;
  core::Result<net::Request> makeSkillContentRequest(const std::string& id) const;

 private:
  friend Client makeClient(const net::BaseUrl&, std::string_view, net::HttpClient&);
  std::string urlFor(const std::string& escapedPath) const;

  std::string scheme_;
  std::string host_;
  std::string basePath_;
  std::string accessToken_;
  net::HttpClient* http_ = nullptr;
};

// The Registry's gateway below its base URL (registry.base_url): the skills
// API and the MCP proxy live under it. The one place that names it.
net::BaseUrl gatewayUrl(const net::BaseUrl& registryBase);

// A client for `baseURL` that sends `accessToken` as a bearer token through
// `http`. Nothing is checked.
Client makeClient(const net::BaseUrl& baseURL, std::string_view accessToken, net::HttpClient& http);
// Nothing for status 200. Otherwise an error carrying kErrUnexpectedStatus:
// "<its text>: code '<status>', body '<body>'", or, when the body could not be
// read, "<its text>: code '<status>': failed to read response body: <reason>".
std::optional<core::Error> checkStatusCode(const net::Response& resp);

// The decoders of the two answers (status 200), as listSkills and
// getSkillContent use them, by the wire rules: the first JSON value only;
// member names matched without regard to letter case; absent or null members
// leave the field empty; unknown members ignored; a member of the wrong type
// is an error. A top-level null gives the empty record. A body cut short
// (bodyError set) still counts when the value is complete in what arrived;
// otherwise, and always for a body refused for its size, the read failure is
// the error. The content decoder empties `resp.body` once it is parsed. A list
// of more than kMaxListedSkills records is "the list names more than <n>
// skills"; one of more than kMaxListValues JSON values (a content answer of
// more than kMaxContentValues), "more than <n> JSON values".
core::Result<std::vector<Metadata>> decodeListAnswer(const net::Response& resp);
core::Result<Content> decodeContentAnswer(net::Response& resp);

}  // namespace vr::skills
