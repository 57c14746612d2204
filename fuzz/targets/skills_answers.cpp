// The Registry's two answers as the client decodes them (skills list, skill
// content): any body decodes or is refused; what decodes, written out again
// as JSON, decodes to the same records.
#include <fmt/format.h>

#include "skills/client.hpp"
#include "targets/target.hpp"

namespace {

using json = nlohmann::ordered_json;

json metadataJson(const vr::skills::Metadata& m) {
  return json{{"id", m.Id},
              {"name", m.Name},
              {"version", m.Version},
              {"fileCount", m.FileCount},
              {"createdByRegistry", m.CreatedByRegistry}};
}

json contentJson(const vr::skills::Content& c) {
  json files = json::array();
  for (const auto& f : c.Files)
    files.push_back(json{{"relativePath", f.RelativePath},
                         {"content", f.Content},
                         {"body", f.Body},
                         {"unavailableReason", f.UnavailableReason},
                         {"isBinary", f.IsBinary},
                         {"isExecutable", f.IsExecutable},
                         {"available", f.Available}});
  json out{{"id", c.Id},
           {"name", c.Name},
           {"description", c.Description},
           {"body", c.Body},
           {"frontmatter", c.Frontmatter},
           {"disableModelInvocation", c.DisableModelInvocation},
           {"userInvocable", c.UserInvocable},
           {"files", files}};
  if (c.AllowedTools) out["allowedTools"] = *c.AllowedTools;
  return out;
}

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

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
  if (auto list = vr::skills::decodeListAnswer(answer(body))) {
    json skills = json::array();
    for (const auto& m : *list) skills.push_back(metadataJson(m));
    std::string text = dump(json{{"skills", skills}});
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
    VR_FUZZ_CHECK(dump(contentJson(*again)) == text, fmt::format("re-encoded content decodes differently: {}", text));
  }
  return 0;
}
