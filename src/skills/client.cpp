/*
 * Builds the two Registry skills requests, sends them through the HttpClient the client was given,
 * rejects any status but 200, and decodes the JSON answers. Decoding is lenient: member names
 * match without regard to letter case, null members are skipped, the last of repeated members
 * wins, and a wrong type fails with a "cannot unmarshal" message. The list answer tries the quick
 * scanner first and falls back to an ordered_json tree; the content answer is always parsed into a
 * tree, and its strings are moved out of it. getSkillContent is fetchSkillContent followed by
 * decodeSkillContent, and the decoder expects an answer whose status was already checked.
 */
#include "skills/client.hpp"
#include "skills/client_testing.hpp"

#include <cstdint>
#include <limits>

#include "core/strings.hpp"
#include "net/json.hpp"
#include "net/url.hpp"
#include "skills/json_scan.hpp"

namespace vr::skills {

namespace {

using Json = nlohmann::ordered_json;

// A number shows its own text, so 3.5 gives "number 3.5"; every type not listed, null among them,
// reads as "null".
std::string kindOf(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "array";
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number " + v.dump();
    default:
      return "null";
  }
}

// `where` is the dotted path to the value, such as "Content.files" followed by ".relativePath".
core::Error typeError(const Json& v, const std::string& where, std::string_view want) {
  return core::errorf("json: cannot unmarshal {} into {} of type {}", kindOf(v), where, want);
}

// Calls `fn(value)` for every member of `obj` whose name equals `name` without
// regard to letter case and whose value is not null, in document order, so
// the last one wins. Stops at the first error.
// `obj` may be a mutable document, whose strings the readers then move out
// instead of copying (a content answer can be large).
template <class J, class Fn>
core::Status eachMember(J& obj, std::string_view name, Fn&& fn) {
  // Every member is visited, so for {"id":"a","ID":"b"} the callback runs twice and "b" is the
  // value kept.
  for (auto&& [key, value] : obj.items()) {
    if (value.is_null() || !core::equalFoldAscii(key, name)) continue;
    if (auto st = fn(value); !st) return st;
  }
  return {};
}

template <class J>
core::Status readString(J& obj, std::string_view name, const std::string& where, std::string& out) {
  return eachMember(obj, name, [&](J& v) -> core::Status {
    if (!v.is_string()) return core::fail(typeError(v, where + "." + std::string(name), "string"));
    // A const document can only be copied from. A mutable one gives up its string through get_ref,
    // which leaves that member empty in the tree.
    if constexpr (std::is_const_v<J>)
      out = v.template get<std::string>();
    else
      out = std::move(v.template get_ref<std::string&>());
    return {};
  });
}

template <class J>
core::Status readBool(J& obj, std::string_view name, const std::string& where, bool& out) {
  return eachMember(obj, name, [&](J& v) -> core::Status {
    if (!v.is_boolean()) return core::fail(typeError(v, where + "." + std::string(name), "bool"));
    out = v.template get<bool>();
    return {};
  });
}

// Values of type float, 2.0 among them, fail here even when they hold a whole number.
template <class J>
core::Status readInt64(J& obj, std::string_view name, const std::string& where, int64_t& out) {
  return eachMember(obj, name, [&](J& v) -> core::Status {
    // nlohmann stores non-negative integers as unsigned, so this branch mostly sees negative
    // numbers.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
      out = v.template get<int64_t>();
      return {};
    }
    // 9223372036854775807 passes this check; one more, 9223372036854775808, fails it with "number
    // 9223372036854775808".
    if (v.is_number_unsigned() &&
        v.template get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      out = static_cast<int64_t>(v.template get<uint64_t>());
      return {};
    }
    return core::fail(typeError(v, where + "." + std::string(name), "int64"));
  });
}

// Walks the elements of an array member; a null element gives a default value.
template <class J, class Fn>
core::Status readArray(J& obj, std::string_view name, const std::string& where, Fn&& fn) {
  return eachMember(obj, name, [&](J& v) -> core::Status {
    if (!v.is_array()) return core::fail(typeError(v, where + "." + std::string(name), "array"));
    return fn(v);
  });
}

// A null element gives a default record, so a null in "skills" becomes an empty entry in the list
// rather than being dropped.
core::Result<Metadata> decodeMetadata(const Json& v, const std::string& where) {
  Metadata m;
  if (v.is_null()) return m;
  if (!v.is_object()) return core::fail(typeError(v, where, "Metadata"));
  if (auto st = readString(v, "id", where, m.id); !st) return core::fail(st.error());
  if (auto st = readString(v, "name", where, m.name); !st) return core::fail(st.error());
  if (auto st = readInt64(v, "version", where, m.version); !st) return core::fail(st.error());
  if (auto st = readInt64(v, "fileCount", where, m.fileCount); !st) return core::fail(st.error());
  if (auto st = readBool(v, "createdByRegistry", where, m.createdByRegistry); !st) return core::fail(st.error());
  return m;
}

core::Result<ContentFile> decodeFile(Json& v, const std::string& where) {
  ContentFile f;
  if (v.is_null()) return f;
  if (!v.is_object()) return core::fail(typeError(v, where, "ContentFile"));
  // The first failing member, taken in this order, decides which error is reported.
  for (auto [name, field] : {std::pair<const char*, std::string*>{"relativePath", &f.relativePath},
                             {"content", &f.content},
                             {"body", &f.body},
                             {"unavailableReason", &f.unavailableReason}})
    if (auto st = readString(v, name, where, *field); !st) return core::fail(st.error());
  for (auto [name, field] : {std::pair<const char*, bool*>{"isBinary", &f.isBinary},
                             {"isExecutable", &f.isExecutable},
                             {"available", &f.available}})
    if (auto st = readBool(v, name, where, *field); !st) return core::fail(st.error());
  return f;
}

// The body of a 200 answer as one JSON value of at most `maxValues` values.
// When the body was cut short, the value still counts if it is complete in
// what arrived; otherwise the read failure is the error.
core::Result<Json> answerValue(const net::Response& resp, size_t maxValues = SIZE_MAX) {
  // A body refused for its size was not read: there is nothing to parse.
  if (resp.bodyError && core::is(*resp.bodyError, net::kErrBodyTooLarge)) return core::fail(*resp.bodyError);
  // Text after the first complete value is ignored.
  auto v = net::parseFirstValue(resp.body, maxValues);
  // When the body was cut short and no value could be parsed, the read failure is reported instead
  // of the parse error.
  if (!v && resp.bodyError) return core::fail(*resp.bodyError);
  return v;
}

core::Result<std::vector<Metadata>> decodeListValue(const Json& v) {
  std::vector<Metadata> out;
  if (v.is_null()) return out;
  if (!v.is_object()) return core::fail(typeError(v, "the list response", "ListResponse"));
  auto st = readArray(v, "skills", "ListResponse", [&](const Json& arr) -> core::Status {
    // A repeated "skills" member replaces the list built from an earlier one. The size is checked
    // before any element is decoded.
    out.clear();
    if (arr.size() > kMaxListedSkills)
      return core::fail(core::errorf("the list names more than {} skills", kMaxListedSkills));
    for (const auto& item : arr) {
      auto m = decodeMetadata(item, "ListResponse.skills");
      if (!m) return core::fail(m.error());
      out.push_back(std::move(*m));
    }
    return {};
  });
  if (!st) return core::fail(st.error());
  return out;
}

}  // namespace

net::BaseUrl gatewayUrl(const net::BaseUrl& registryBase) { return registryBase.withPath("/gateway"); }

// The client keeps only a pointer to `http`, so `http` must outlive the client and every copy of
// it.
Client makeClient(const net::BaseUrl& baseURL, std::string_view accessToken, net::HttpClient& http) {
  const net::Url& u = baseURL.parts();
  Client c;
  c.scheme_ = u.scheme;
  c.host_ = u.host;
  c.basePath_ = u.path;
  c.accessToken_ = std::string(accessToken);
  c.http_ = &http;
  return c;
}

core::Result<Client> makeClient(std::string_view baseURL, std::string_view accessToken, net::HttpClient& http) {
  auto u = net::BaseUrl::parse(baseURL);
  if (!u) return core::fail(core::errorf("failed to parse Registry url: {}", u.error().message()));
  return makeClient(*u, accessToken, http);
}

std::string Client::urlFor(const std::string& escapedPath) const {
  // basePath_ holds the decoded path, so it is escaped again here. escapedPath is appended exactly
  // as given.
  return scheme_ + "://" + host_ + net::escapePath(basePath_) + escapedPath;
}

core::Result<net::Request> Client::makeListSkillsRequest() const {
  net::Request req;
  req.method = "GET";
  // Only the list request sets a byte limit. The content answer is bounded later, by the count of
  // its JSON values.
  req.url = urlFor("/api/v1/skills") + "?enabled=true";
  req.headers.emplace_back("Authorization", "Bearer " + accessToken_);
  req.maxBodyBytes = kMaxListBytes;
  return req;
}

core::Result<net::Request> Client::makeSkillContentRequest(const std::string& id) const {
  net::Request req;
  req.method = "GET";
  // The id is escaped as a single segment, so any slash it contains stays inside that segment.
  req.url = urlFor("/api/v1/skills/" + net::escapePathSegment(id) + "/content");
  req.headers.emplace_back("Authorization", "Bearer " + accessToken_);
  return req;
}

std::optional<core::Error> checkStatusCode(const net::Response& resp) {
  if (resp.status == 200) return std::nullopt;
  if (resp.bodyError)
    return core::wrapIdf(kErrUnexpectedStatus, "code '{}': failed to read response body: {}", resp.status,
                         resp.bodyError->message());
  // The body is the server's text: its control characters never reach a
  // terminal, and a long one is cut before it is copied into the messages.
  return core::wrapIdf(kErrUnexpectedStatus, "code '{}', body '{}'", resp.status,
                       core::escapeControls(core::cutQuoted(resp.body)));
}

namespace {

// Moves the strings out of `v`.
core::Result<Content> decodeContentValue(Json& v) {
  Content c;
  if (v.is_null()) return c;
  if (!v.is_object()) return core::fail(typeError(v, "the content response", "Content"));
  const std::string where = "Content";
  for (auto [name, field] : {std::pair<const char*, std::string*>{"id", &c.id},
                             {"name", &c.name},
                             {"description", &c.description},
                             {"body", &c.body}})
    if (auto st = readString(v, name, where, *field); !st) return core::fail(st.error());
  if (auto st = readBool(v, "disableModelInvocation", where, c.disableModelInvocation); !st)
    return core::fail(st.error());
  if (auto st = readBool(v, "userInvocable", where, c.userInvocable); !st) return core::fail(st.error());
  // The whole subtree is moved out as it is. A later "frontmatter" member replaces an earlier one.
  auto fm = eachMember(v, "frontmatter", [&](Json& m) -> core::Status {
    if (!m.is_object()) return core::fail(typeError(m, "Content.frontmatter", "map[string]any"));
    c.frontmatter = std::move(m);
    return {};
  });
  if (!fm) return core::fail(fm.error());
  // A null element becomes an empty string, so the positions of the others are kept. The list is
  // built locally and then assigned, so a repeated member replaces the earlier list rather than
  // adding to it.
  auto tools = readArray(v, "allowedTools", where, [&](Json& arr) -> core::Status {
    std::vector<std::string> list;
    for (const auto& t : arr) {
      if (t.is_null()) {
        list.emplace_back();
        continue;
      }
      if (!t.is_string()) return core::fail(typeError(t, "Content.allowedTools", "string"));
      list.push_back(t.get<std::string>());
    }
    c.allowedTools = std::move(list);
    return {};
  });
  if (!tools) return core::fail(tools.error());
  auto files = readArray(v, "files", where, [&](Json& arr) -> core::Status {
    // Clearing first makes a repeated "files" member replace the earlier files instead of
    // appending to them.
    c.files.clear();
    for (auto& item : arr) {
      auto f = decodeFile(item, "Content.files");
      if (!f) return core::fail(f.error());
      c.files.push_back(std::move(*f));
    }
    return {};
  });
  if (!files) return core::fail(files.error());
  return c;
}

}  // namespace

core::Result<std::vector<Metadata>> decodeListAnswer(const net::Response& resp) {
  // The usual answer, complete, is read without building a tree.
  if (!resp.bodyError)
    if (auto quick = scanListAnswer(resp.body)) return std::move(*quick);
  return decodeListAnswerByTree(resp);
}

core::Result<std::vector<Metadata>> decodeListAnswerByTree(const net::Response& resp) {
  auto v = answerValue(resp, kMaxListValues);
  if (!v) return core::fail(v.error());
  return decodeListValue(*v);
}

core::Result<Content> decodeContentAnswer(net::Response& resp) {
  auto v = answerValue(resp, kMaxContentValues);
  // The raw body goes as soon as it is parsed; its budget share stays taken
  // (resp lives on) while the document, of about the same size, is decoded.
  std::string().swap(resp.body);
  if (!v) return core::fail(v.error());
  return decodeContentValue(*v);
}

core::Result<std::vector<Metadata>> Client::listSkills() const {
  auto req = makeListSkillsRequest();
  if (!req) return core::fail(core::errorf("failed to create list_skills request: {}", req.error().message()));
  auto resp = http_->send(*req);
  if (!resp) return core::fail(core::errorf("failed to make list_skills request: {}", resp.error().message()));
  if (auto err = checkStatusCode(*resp)) return core::fail(*err);
  auto list = decodeListAnswer(*resp);
  // The message can quote text sent by the server, so it is cut and its control characters are
  // escaped.
  if (!list)
    return core::fail(core::errorf("failed to unmarshal list_skills response: {}",
                                   core::escapeControls(core::cutQuoted(list.error().message()))));
  return list;
}

core::Result<Content> Client::getSkillContent(const std::string& id) const {
  auto answer = fetchSkillContent(id);
  if (!answer) return core::fail(answer.error());
  return decodeSkillContent(*answer);
}

// The answer is returned with its body still undecoded, so the caller may decode it on another
// thread.
core::Result<net::Response> Client::fetchSkillContent(const std::string& id) const {
  auto req = makeSkillContentRequest(id);
  if (!req) return core::fail(core::errorf("failed to create get_skill_content request: {}", req.error().message()));
  auto resp = http_->send(*req);
  if (!resp) return core::fail(core::errorf("failed to make get_skill_content request: {}", resp.error().message()));
  if (auto err = checkStatusCode(*resp)) return core::fail(*err);
  return resp;
}

// This is static and uses no state of the client, so it can run apart from the client that fetched
// the answer.
core::Result<Content> Client::decodeSkillContent(net::Response& answer) {
  auto content = decodeContentAnswer(answer);
  if (!content)
    return core::fail(core::errorf("failed to unmarshal get_skill_content response: {}",
                                   core::escapeControls(core::cutQuoted(content.error().message()))));
  return content;
}

}  // namespace vr::skills
