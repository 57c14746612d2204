// How the two YAML writers (emit, emitJson) put one scalar into text: plain,
// single-quoted, double-quoted with escapes, or a literal or folded block,
// with its anchor and tag; and the limits both writers keep. The rules are
// the same for a node of a tree and for a value made up from JSON, so both
// writers give the same text for the same scalar. Internal to src/yaml.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "yaml/node.hpp"

namespace vr::yaml {

// Deeper trees are refused rather than written (fromJson cuts off below it).
inline constexpr size_t kMaxEmitDepth = 512;
// libyaml reads a key without "? " only when it fits in 1024 characters.
inline constexpr size_t kMaxSimpleKey = 1000;

// A scalar as the writer sees it: a Node's, or one made up from a JSON value.
struct ScalarRef {
  std::string_view value;
  std::string_view tag;
  std::string_view anchor;
  Style style = Style::Default;
};

inline ScalarRef refOf(const Node& n) { return ScalarRef{n.value, n.tag, n.anchor, n.style}; }

// Appends the scalar on one line (plain or quoted), with its anchor and tag.
// `flow`: inside a flow collection; `key`: as a mapping key; `column0`: at the
// start of a line. Fails on text that is not valid UTF-8.
core::Status appendScalarText(std::string& out, const ScalarRef& n, bool flow, bool key, bool column0 = false);

// The scalar on one line as a string of its own.
core::Result<std::string> scalarText(const ScalarRef& n, bool flow, bool key, bool column0 = false);

// Writes " |-..." for the scalar after an indicator, its body at column
// `bodyCol`, `comment` at the end of the header line; false (and nothing
// written) when the text has no exact block form.
bool appendBlockScalar(std::string& out, const ScalarRef& n, size_t bodyCol, std::string_view comment);

// Whether the block scalar that appendBlockScalar writes for `value` keeps
// its trailing line feeds ("|+"). Every empty line written right below such a
// block is read back as part of its value.
bool blockKeepsTrailingLines(std::string_view value);

// The tag as it must be written: "!!x" and "!x" as they are, a full tag URI
// in verbatim form; characters a tag cannot hold (control characters, space,
// "#", non-ASCII, "!" or flow indicators after the handle) percent-escaped.
std::string writtenTag(std::string_view tag);

// True for the tags of the core schema's typed scalars: !!null, !!bool, !!int,
// !!float (not !!str).
bool isCoreTypeTag(std::string_view tag);

// "&anchor !tag text", each part left out when empty.
std::string withProps(std::string_view anchor, std::string_view tag, std::string_view text);

// The pieces of `text` between line feeds: one more than it holds line feeds.
std::vector<std::string_view> splitAtLineFeeds(std::string_view text);

// JSON number as YAML text that reads back as the same double (2.0, 1e+20,
// .inf, -.inf, .nan).
std::string floatText(double d);

}  // namespace vr::yaml
