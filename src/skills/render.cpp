/*
 * Renders a skill's SKILL.md from its content. The body is split into an optional YAML block
 * between "---" lines and the text after it. That block is merged key by key with the content's
 * own front matter, which wins on conflicts. The known fields are taken into a record in a fixed
 * order. Every other key is sorted naturally and placed after them. All of it is emitted as YAML
 * between fences, followed by the body text.
 */
#include "skills/render.hpp"

#include <algorithm>
#include <cstdint>

#include "core/strings.hpp"
#include "skills/natural_order.hpp"

namespace vr::skills {

namespace {

using core::errorf;
using core::fail;
using Json = nlohmann::ordered_json;

// A fence counts only when "---" ends its line (end of text, LF or CRLF), so "----" and "--- x"
// are not fences.
constexpr std::string_view kFence = "---";

// A map built by overwriting: later keys replace earlier ones in place.
// Front matter is usually a handful of keys, looked up by a scan; a large
// one gets an index.
struct MergedMap {
  // With up to 16 keys, lookups scan the vector. When the 17th key arrives, the index is built
  // from all 17 entries, and from then on each new key is added to it. Entries are never removed,
  // so scan and index never disagree.
  static constexpr size_t kScan = 16;
  // Keys stay in the order they first appeared; a later value replaces the earlier one in its
  // slot.
  std::vector<std::pair<std::string, Json>> entries;
  std::unordered_map<std::string, size_t> index;  // filled once entries outgrow a scan

  std::optional<size_t> position(std::string_view key) const {
    if (entries.size() <= kScan) {
      for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].first == key) return i;
      return std::nullopt;
    }
    auto it = index.find(std::string(key));
    if (it == index.end()) return std::nullopt;
    return it->second;
  }

  template <class Value>
  void set(const std::string& key, Value&& value) {
    // Overwriting in place keeps the first position. For example, a block with {a, b} merged with
    // content {b, c} gives a, b (the content's value), c.
    if (auto at = position(key)) {
      entries[*at].second = std::forward<Value>(value);
      return;
    }
    entries.emplace_back(key, std::forward<Value>(value));
    if (entries.size() == kScan + 1) {
      for (size_t i = 0; i < entries.size(); ++i) index.emplace(entries[i].first, i);
    } else if (entries.size() > kScan + 1) {
      index.emplace(key, entries.size() - 1);
    }
  }
  const Json* find(std::string_view key) const {
    auto at = position(key);
    return at ? &entries[*at].second : nullptr;
  }
  // Shares the const lookup, so both forms follow the same scan-or-index rule.
  Json* find(std::string_view key) { return const_cast<Json*>(std::as_const(*this).find(key)); }
};

// Chooses a const or a mutable reference to the object for get_ref, so values are moved only when
// the source is a non-const rvalue. A source that is not an object adds nothing.
template <class Source>
void mergeInto(MergedMap& merged, Source&& source) {
  if (!source.is_object()) return;
  const auto& aliases = frontmatterKeyAliases();
  for (auto& [key, value] : source.template get_ref<std::conditional_t<std::is_const_v<std::remove_reference_t<Source>>,
                                                                       const Json::object_t&, Json::object_t&>>()) {
    if (value.is_null()) continue;  // a null neither enters nor removes
    // Aliases map camelCase spellings to hyphenated keys, so "allowedTools" and "allowed-tools"
    // overwrite the same slot, whichever comes later.
    auto alias = aliases.find(key);
    const std::string& used = alias == aliases.end() ? key : alias->second;
    if constexpr (std::is_const_v<std::remove_reference_t<Source>>)
      merged.set(used, value);
    else
      merged.set(used, std::move(value));
  }
}

// The merged value of a known field, taken out of the map (the known fields
// are read once and never written among the leftovers).
std::string takeString(MergedMap& merged, std::string_view key) {
  // A missing or non-string value gives "". A string is moved out, leaving the map's copy empty.
  Json* v = merged.find(key);
  return v && v->is_string() ? std::move(v->get_ref<std::string&>()) : std::string();
}

Json takeMapping(MergedMap& merged, std::string_view key) {
  // A missing or non-object value gives an empty object, so hooks or metadata of another type are
  // dropped.
  Json* v = merged.find(key);
  return v && v->is_object() ? std::move(*v) : Json::object();
}

// Text before `pos` starts with optional leading white space then a fence line.
bool opensFenceAt(std::string_view s, size_t pos) {
  // Checks only at `pos`; callers skip leading white space before calling, and a closing fence
  // must follow a line feed.
  if (s.substr(pos, kFence.size()) != kFence) return false;
  std::string_view after = s.substr(pos + kFence.size());
  return after.empty() || after.starts_with('\n') || after.starts_with("\r\n");
}

// Every sequence becomes flow style, and so does every mapping anywhere below a sequence.
// `insideFlow` is passed by value, so sibling nodes are not affected.
void markFlow(yaml::Node& node, bool insideFlow) {
  if (node.kind == yaml::Kind::Sequence) {
    node.style = yaml::Style::Flow;
    insideFlow = true;
  } else if (node.kind == yaml::Kind::Mapping && insideFlow) {
    node.style = yaml::Style::Flow;
  }
  for (auto& child : node.children) markFlow(child, insideFlow);
}

}  // namespace

// These are the fields the record carries. Any other merged key becomes a leftover. The listed
// name, the resolved description and the two flags from the content replace whatever the merged
// maps held under those keys.
const std::vector<std::string>& knownFrontmatterKeys() {
  static const std::vector<std::string> keys = {"name",
                                                "description",
                                                "allowed-tools",
                                                "license",
                                                "compatibility",
                                                "argument-hint",
                                                "disable-model-invocation",
                                                "user-invocable",
                                                "model",
                                                "context",
                                                "agent",
                                                "hooks",
                                                "metadata"};
  return keys;
}

// "disallowed-tools" is not a known key, so once aliased it is written among the leftovers under
// its hyphenated spelling.
const std::unordered_map<std::string, std::string>& frontmatterKeyAliases() {
  static const std::unordered_map<std::string, std::string> aliases = {
      {"allowedTools", "allowed-tools"},   {"disallowedTools", "disallowed-tools"},
      {"argumentHint", "argument-hint"},   {"disableModelInvocation", "disable-model-invocation"},
      {"userInvocable", "user-invocable"},
  };
  return aliases;
}

namespace {

// The record as a map in field order, its members moved into the map.
Json recordJson(ClaudeCodeFrontmatter&& fm) {
  // ordered_json keeps insertion order, so this order of emplace_back calls is the field order
  // emitted. The 13 slots reserved match the 13 known keys.
  Json o = Json::object();
  auto& obj = o.get_ref<Json::object_t&>();
  obj.reserve(13);
  auto add = [&obj](std::string_view key, Json value) { obj.emplace_back(std::string(key), std::move(value)); };
  add("name", std::move(fm.name));
  add("description", std::move(fm.description));
  if (!fm.allowedTools.empty()) add("allowed-tools", std::move(fm.allowedTools));
  if (!fm.license.empty()) add("license", std::move(fm.license));
  if (!fm.compatibility.empty()) add("compatibility", std::move(fm.compatibility));
  if (!fm.argumentHint.empty()) add("argument-hint", std::move(fm.argumentHint));
  if (fm.disableModelInvocation) add("disable-model-invocation", true);
  add("user-invocable", fm.userInvocable);
  if (!fm.model.empty()) add("model", std::move(fm.model));
  if (!fm.context.empty()) add("context", std::move(fm.context));
  if (!fm.agent.empty()) add("agent", std::move(fm.agent));
  if (fm.hooks.is_object() && !fm.hooks.empty()) add("hooks", sortKeysNaturally(std::move(fm.hooks)));
  if (fm.metadata.is_object() && !fm.metadata.empty()) add("metadata", sortKeysNaturally(std::move(fm.metadata)));
  return o;
}

}  // namespace

// Copies the record first, because recordJson moves the members out of what it is given.
Json ClaudeCodeFrontmatter::toJson() const { return recordJson(ClaudeCodeFrontmatter(*this)); }

// Returns the offset of the line feed just before the closing fence, or -1. For "\na:
// 1\n---\nbody" it returns 5, and [0, 5) is the block. An empty block "\n---" gives 0.
std::ptrdiff_t indexClosingFence(std::string_view afterOpening) {
  for (size_t i = afterOpening.find('\n'); i != std::string_view::npos; i = afterOpening.find('\n', i + 1)) {
    if (opensFenceAt(afterOpening, i + 1)) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

core::Result<SplitBody> splitFrontmatter(std::string_view body) {
  size_t start = body.find_first_not_of("\r\n\t ");
  // A body that is empty, all white space, or that does not start with a fence has no front matter
  // and is kept whole.
  if (start == std::string_view::npos || !opensFenceAt(body, start)) return SplitBody{std::nullopt, std::string(body)};
  std::string_view after = body.substr(start + kFence.size());
  std::ptrdiff_t close = indexClosingFence(after);
  if (close < 0) return fail(core::Error("body starts with '---' but has no closing frontmatter fence"));
  std::string_view block = after.substr(0, static_cast<size_t>(close));
  // Skips the line feed and the closing "---". The next line then drops every CR and LF that
  // follows, including the whole rest if it holds nothing else; leading spaces are kept.
  std::string_view rest = after.substr(static_cast<size_t>(close) + 1 + kFence.size());
  rest.remove_prefix(std::min(rest.find_first_not_of("\r\n"), rest.size()));

  auto doc = yaml::parse(block);
  if (!doc) return fail(errorf("body frontmatter block is not valid YAML: {}", doc.error().message()));
  // An empty block or a null scalar (such as "~") is treated as no mapping. A sequence or a scalar
  // is reported with its 1-based line.
  const yaml::Node* top = doc->children.empty() ? nullptr : &doc->children.front();
  if (top && top->kind == yaml::Kind::Scalar && yaml::resolveScalar(*top) == yaml::ScalarType::Null) top = nullptr;
  if (!top) return fail(core::Error("body frontmatter block did not parse to a YAML mapping"));
  if (top->kind != yaml::Kind::Mapping)
    return fail(errorf("body frontmatter block is not valid YAML: line {}: cannot unmarshal a {} into a mapping",
                       top->start.line + 1, top->kind == yaml::Kind::Sequence ? "sequence" : "scalar"));
  auto value = yaml::toJson(*top);
  if (!value) return fail(errorf("body frontmatter block is not valid YAML: {}", value.error().message()));
  return SplitBody{std::move(*value), std::string(rest)};
}

std::string resolvedAllowedTools(const std::optional<std::vector<std::string>>& fromContent, const Json* merged) {
  // The content's list wins even when it is empty, giving "". A merged array keeps only its
  // strings: ["Read", 3, "Bash"] gives "Read Bash".
  if (fromContent) return core::joinStrings(*fromContent, " ");
  if (merged && merged->is_array()) {
    std::vector<std::string> names;
    for (const auto& v : *merged)
      if (v.is_string()) names.push_back(v.get<std::string>());
    return core::joinStrings(names, " ");
  }
  if (merged && merged->is_string()) return merged->get<std::string>();
  return {};
}

void flowStyleSequences(yaml::Node& node) { markFlow(node, false); }

core::Result<std::string> marshalFlowArrays(const Json& value) {
  // Arrays from JSON are already flow sequences, everything inside them too.
  return yaml::emitJson(value, yaml::EmitOptions{.indent = 4, .emitComments = false});
}

namespace {

// The content's trimmed text wins. The block's description is used only when that text trims to
// empty, and only if it is a string.
std::string descriptionFrom(std::string_view fromContent, const Json& block) {
  std::string description(core::trimSpace(fromContent));
  if (description.empty()) {
    auto it = block.find("description");
    if (it != block.end() && it->is_string()) description = std::string(core::trimSpace(it->get<std::string>()));
  }
  return description;
}

}  // namespace

std::string resolvedDescription(const Content& content) {
  // The content's description decides alone here, so an empty object stands in for the block.
  if (!core::trimSpace(content.description).empty()) return descriptionFrom(content.description, Json::object());
  auto split = splitFrontmatter(content.body);
  // Unlike rendering, a body whose front matter fails to split yields an empty description instead
  // of an error.
  if (!split) return {};
  const std::optional<Json>& block = split->frontmatter;
  if (!block) return {};
  return descriptionFrom("", *block);
}

core::Result<std::string> renderSkillMarkdown(std::string_view listedName, const Content& content) {
  auto split = splitFrontmatter(content.body);
  if (!split) return fail(split.error());
  std::optional<Json>& front = split->frontmatter;
  Json block = front ? std::move(*front) : Json::object();

  std::string description = descriptionFrom(content.description, block);
  if (description.empty())
    return fail(
        core::Error("resolved description is empty in both content.Description and the body's own inline frontmatter"));

  // The body's block is merged first and the content's front matter second, so the content wins on
  // every shared key.
  MergedMap merged;
  mergeInto(merged, std::move(block));
  mergeInto(merged, content.frontmatter);

  ClaudeCodeFrontmatter fm;
  fm.name = std::string(listedName);
  fm.description = description;
  // allowed-tools is only read here, not taken; being a known key, it never becomes a leftover.
  fm.allowedTools = resolvedAllowedTools(content.allowedTools, merged.find("allowed-tools"));
  fm.license = takeString(merged, "license");
  fm.compatibility = takeString(merged, "compatibility");
  fm.argumentHint = takeString(merged, "argument-hint");
  // Both flags come from the content alone; any merged value under these keys is dropped.
  fm.disableModelInvocation = content.disableModelInvocation;
  fm.userInvocable = content.userInvocable;
  fm.model = takeString(merged, "model");
  fm.context = takeString(merged, "context");
  fm.agent = takeString(merged, "agent");
  fm.hooks = takeMapping(merged, "hooks");
  fm.metadata = takeMapping(merged, "metadata");

  Json leftovers = Json::object();
  auto& left = leftovers.get_ref<Json::object_t&>();
  const auto& known = knownFrontmatterKeys();
  // Leftovers keep their merged order until they are sorted below; values are moved out of the
  // map.
  for (auto& [key, value] : merged.entries)
    if (std::find(known.begin(), known.end(), key) == known.end()) left.emplace_back(key, std::move(value));

  // Both blocks are written by one call when it succeeds (the text is the same
  // as writing them one after the other); a failure is attributed by
  // writing them apart.
  Json both = recordJson(std::move(fm));
  // The record's field count is kept so a failed emit can split the combined object back at this
  // index.
  const size_t recordSize = both.size();
  if (!left.empty()) {
    leftovers = sortKeysNaturally(std::move(leftovers));
    auto& all = both.get_ref<Json::object_t&>();
    for (auto& [key, value] : leftovers.get_ref<Json::object_t&>()) all.emplace_back(key, std::move(value));
  }
  std::string out;
  out.reserve(split->rest.size() + 1024);
  out += "---\n";
  if (auto text = yaml::emitJson(both, yaml::EmitOptions{.indent = 4, .emitComments = false})) {
    out += *text;
  } else {
    // Apart again: the record's fields first, the leftovers behind them.
    Json record = Json::object(), rest = Json::object();
    // The first recordSize entries were the record's fields, in order; everything after them is a
    // leftover.
    size_t i = 0;
    for (auto& [key, value] : both.get_ref<Json::object_t&>())
      (i++ < recordSize ? record : rest).get_ref<Json::object_t&>().emplace_back(key, std::move(value));
    // The record and the leftovers are emitted separately, so the error message says which of the
    // two failed.
    auto written = marshalFlowArrays(record);
    if (!written)
      return fail(errorf("failed to marshal SKILL.md frontmatter for {}: {}", listedName, written.error().message()));
    auto restText = marshalFlowArrays(rest);
    if (!restText)
      return fail(errorf("failed to marshal leftover SKILL.md frontmatter fields for {}: {}", listedName,
                         restText.error().message()));
    out += *written;
    out += *restText;
  }
  // The body's leading line breaks were stripped during the split, so exactly one blank line
  // follows the closing fence: "---\n\nbody".
  out += "---\n\n";
  out += split->rest;
  return out;
}

}  // namespace vr::skills
