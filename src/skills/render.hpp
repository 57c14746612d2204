// SKILL.md rendering: one skill's Content turned into the text agents read,
// a YAML front-matter block between two `---` lines, then the Markdown body.
//
// Front matter comes from three places: dedicated members of Content, its
// free-form `frontmatter` object, and a block at the start of the body itself.
// The body's block is split off, the two maps are merged (the `frontmatter`
// object wins), camelCase keys get their kebab-case form, the thirteen known
// fields are written in a fixed order and the other keys behind them in
// natural key order (skills/natural_order.hpp). Pure functions: safe to call
// from several threads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "skills/types.hpp"
#include "yaml/node.hpp"

namespace vr::skills {

// The front-matter fields Claude Code reads for skills, in output order.
struct ClaudeCodeFrontmatter {
  std::string name;          // always written
  std::string description;   // always written
  std::string allowedTools;  // written when not empty
  std::string license;       // ...
  std::string compatibility;
  std::string argumentHint;
  bool disableModelInvocation = false;  // written only when true
  bool userInvocable = false;           // always written
  std::string model;
  std::string context;
  std::string agent;
  nlohmann::ordered_json hooks = nlohmann::ordered_json::object();     // written when it has entries
  nlohmann::ordered_json metadata = nlohmann::ordered_json::object();  // written when it has entries

  // The record as a map in field order, empty optional fields left out;
  // nested mappings in natural key order.
  nlohmann::ordered_json toJson() const;
};

// The thirteen known YAML keys, in output order.
const std::vector<std::string>& knownFrontmatterKeys();

// camelCase keys as received -> the kebab-case key used. Built on first use
// (before any worker runs) and only read afterwards.
const std::unordered_map<std::string, std::string>& frontmatterKeyAliases();

struct SplitBody {
  // The body block's mapping, or nullopt when the body opens no block.
  std::optional<nlohmann::ordered_json> frontmatter;
  // Without a block: the body exactly as received. With one: everything
  // behind the closing fence, leading line breaks removed.
  std::string rest;
};

// Splits the body's own front-matter block off. A block opens only when the
// body, after leading white space, starts with `---` followed by the end, "\n"
// or "\r\n". Errors: no closing fence; the block is not valid YAML or not a
// mapping at the top; the block is empty or null (`{}` is accepted).
core::Result<SplitBody> splitFrontmatter(std::string_view body);

// In the text behind an opening `---`: the position of the first line feed
// that is followed by `---` and then the end, "\n" or "\r\n"; -1 when none.
std::ptrdiff_t indexClosingFence(std::string_view afterOpening);

// The allowed-tools value: Content's list when present (joined by spaces, so an
// empty list gives ""), else the merged value's string elements joined by
// spaces when it is a list, else the merged value when it is a string, else "".
std::string resolvedAllowedTools(const std::optional<std::vector<std::string>>& fromContent,
                                 const nlohmann::ordered_json* merged);

// Marks every sequence node of the tree, at any depth, as flow style.
void flowStyleSequences(yaml::Node& node);

// YAML text of a map, keys in the map's own order, mappings in block style
// indented by four spaces, sequences in flow style, a final line feed.
core::Result<std::string> marshalFlowArrays(const nlohmann::ordered_json& value);

// The description SKILL.md carries: Content's description, trimmed, or else
// the trimmed `description` of the body's own front matter; empty when
// neither gives one (or the body's block does not parse).
std::string resolvedDescription(const Content& content);

// The complete SKILL.md of a skill. `listedName` is the name the Registry lists
// (the front matter's `name` is always this). Errors: those of
// splitFrontmatter, an empty description, a YAML writer failure.
core::Result<std::string> renderSkillMarkdown(std::string_view listedName, const Content& content);

}  // namespace vr::skills
