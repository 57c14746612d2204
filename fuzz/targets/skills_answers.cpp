// The Registry's two answers as the client decodes them (skills list, skill
// content): any body decodes or is refused; what decodes, written out again
// as JSON, decodes to the same records.
#include <fmt/format.h>

#include "skills/client.hpp"
#include "targets/target.hpp"

namespace {

using Json = nlohmann::ordered_json;

// Rebuilds a list entry from the five decoded fields, under the keys decodeListAnswer must read
// back.
Json metadataJson(const vr::skills::Metadata& m) {
  return Json{{"id", m.id},
              {"name", m.name},
              {"version", m.version},
              {"fileCount", m.fileCount},
              {"createdByRegistry", m.createdByRegistry}};
}

// Writes every decoded field back as JSON; allowedTools only when set, so an unset list stays
// unset after the round trip.
Json contentJson(const vr::skills::Content& c) {
  Json files = Json::array();
  for (const auto& f : c.files)
    files.push_back(Json{{"relativePath", f.relativePath},
                         {"content", f.content},
                         {"body", f.body},
                         {"unavailableReason", f.unavailableReason},
                         {"isBinary", f.isBinary},
                         {"isExecutable", f.isExecutable},
                         {"available", f.available}});
  Json out{{"id", c.id},
           {"name", c.name},
           {"description", c.description},
           {"body", c.body},
           {"frontmatter", c.frontmatter},
           {"disableModelInvocation", c.disableModelInvocation},
           {"userInvocable", c.userInvocable},
           {"files", files}};
  if (c.allowedTools) out["allowedTools"] = *c.allowedTools;
  return out;
}

// Compact output without ASCII escaping; the replace handler writes invalid UTF-8 as U+FFFD
// instead of throwing.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A 200 answer carrying `body`, as the client receives it.
vr::net::Response answer(std::string_view body) {
  vr::net::Response r;
  r.status = 200;
  r.body = std::string(body);
  return r;
}

}  // namespace

VR_FUZZ_TARGET(skills_answers) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  // The same body is tried as a list answer first and then, independently, as a content answer.
  if (auto list = vr::skills::decodeListAnswer(answer(body))) {
    Json skills = Json::array();
    for (const auto& m : *list) skills.push_back(metadataJson(m));
    // The decoded list is wrapped under a "skills" key to form the re-encoded answer.
    std::string text = dump(Json{{"skills", skills}});
    auto again = vr::skills::decodeListAnswer(answer(text));
    VR_FUZZ_CHECK(again.has_value(), fmt::format("re-encoded list does not decode: {}", text));
    VR_FUZZ_CHECK(*again == *list || text.find("\\ufffd") != std::string::npos,
                  fmt::format("re-encoded list decodes differently: {}", text));
  }
  auto served = answer(body);
  if (auto content = vr::skills::decodeContentAnswer(served)) {
    std::string text = dump(contentJson(*content));
    auto reserved = answer(text);
    auto again = vr::skills::decodeContentAnswer(reserved);
    VR_FUZZ_CHECK(again.has_value(), fmt::format("re-encoded content does not decode: {}", text));
    // Content is compared by its re-dumped JSON text, so every field contentJson writes must
    // survive the round trip.
    VR_FUZZ_CHECK(dump(contentJson(*again)) == text, fmt::format("re-encoded content decodes differently: {}", text));
  }
  return 0;
}
