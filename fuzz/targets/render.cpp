// SKILL.md rendering from a served content answer: the rendered file opens
// with a front-matter block that reads back as YAML, and the block holds the
// values served (the listed name, the description, the two switches, the
// allowed tools) with the body behind it.
#include <string>

#include <fmt/format.h>

#include "core/strings.hpp"
#include "skills/client.hpp"
#include "skills/render.hpp"
#include "targets/target.hpp"

namespace {

using Json = nlohmann::ordered_json;

// Strips every leading \n and \r, so "\r\n\n# x" becomes "# x"; it is used only to compare bodies.
std::string_view dropLeadingBreaks(std::string_view s) {
  while (!s.empty() && (s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  return s;
}

// A missing or non-string key yields a fixed placeholder, which is used both in the comparison and
// in the failure message.
std::string stringAt(const Json& fm, const char* key) {
  auto it = fm.find(key);
  return it != fm.end() && it->is_string() ? it->get<std::string>() : std::string("<missing or not a string>");
}

}  // namespace

VR_FUZZ_TARGET(render) {
  vr::net::Response answer;
  answer.status = 200;
  answer.body.assign(reinterpret_cast<const char*>(data), size);
  auto content = vr::skills::decodeContentAnswer(answer);
  // Bodies that do not decode as a content answer are skipped.
  if (!content) return 0;
  // An empty served name falls back to "skill", and that fallback is the name the block must
  // carry.
  const std::string listed = content->name.empty() ? std::string("skill") : content->name;
  auto md = vr::skills::renderSkillMarkdown(listed, *content);
  // A refused render is not a failure; only what renders is checked.
  if (!md) return 0;
  VR_FUZZ_CHECK(md->starts_with("---\n"), "rendered file does not open a block");

  auto back = vr::skills::splitFrontmatter(*md);
  VR_FUZZ_CHECK(back.has_value(), fmt::format("rendered front matter does not read back: {}\n{}",
                                              back ? "" : back.error().message(), *md));
  VR_FUZZ_CHECK(back->frontmatter.has_value() && back->frontmatter->is_object(), "rendered block is not a mapping");
  const Json& fm = *back->frontmatter;

  VR_FUZZ_CHECK(stringAt(fm, "name") == listed,
                fmt::format("name {} read back as {}", vr::core::quote(listed), vr::core::quote(stringAt(fm, "name"))));
  // The description is compared after trimming, and only when something is left, so an all-space
  // description is not checked.
  std::string description(vr::core::trimSpace(content->description));
  if (!description.empty())
    VR_FUZZ_CHECK(stringAt(fm, "description") == description,
                  fmt::format("description {} read back as {}", vr::core::quote(description),
                              vr::core::quote(stringAt(fm, "description"))));
  auto invocable = fm.find("user-invocable");
  // user-invocable must always be written, as a boolean equal to the served value.
  VR_FUZZ_CHECK(invocable != fm.end() && invocable->is_boolean() && invocable->get<bool>() == content->userInvocable,
                "user-invocable does not read back");
  auto disable = fm.find("disable-model-invocation");
  // disable-model-invocation appears only when it is true; when it is false, the key must be
  // absent.
  if (content->disableModelInvocation)
    VR_FUZZ_CHECK(disable != fm.end() && disable->is_boolean() && disable->get<bool>(),
                  "disable-model-invocation does not read back");
  else
    VR_FUZZ_CHECK(disable == fm.end(), "disable-model-invocation written though not set");
  // The tools are joined with single spaces, so {"Read","Grep"} must read back as "Read Grep"; an
  // unset or empty list is not checked.
  if (content->allowedTools) {
    std::string tools = vr::core::joinStrings(*content->allowedTools, " ");
    if (!tools.empty()) VR_FUZZ_CHECK(stringAt(fm, "allowed-tools") == tools, "allowed-tools do not read back");
  }

  // The body follows the block unchanged (but for the line breaks the block
  // reader drops).
  auto served = vr::skills::splitFrontmatter(content->body);
  // The served body must itself split; both rests are then compared without their leading line
  // breaks.
  VR_FUZZ_CHECK(served.has_value(), "rendered from a body whose block does not split");
  VR_FUZZ_CHECK(dropLeadingBreaks(back->rest) == dropLeadingBreaks(served->rest), "the body changed in rendering");
  return 0;
}
