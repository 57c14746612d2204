// The YAML node model, reader and writer.
//
// The reader runs libyaml's event parser into this small tree: kinds, tags,
// scalar and collection styles, start and end positions, anchors and aliases
// (resolved on demand with a size limit), duplicate mapping keys refused, and,
// when asked, head/line/foot comments attached from the source text (libyaml
// itself reports no comments). The writer emits the same tree back as text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace vr::yaml {

enum class Kind { Document, Mapping, Sequence, Scalar, Alias };

enum class Style {
  Default,       // plain scalar / block collection
  SingleQuoted,
  DoubleQuoted,
  Literal,
  Folded,
  Flow,          // flow collection: [a, b] or {a: b}
};

struct Mark {
  size_t offset = 0;
  size_t line = 0;    // 0-based
  size_t column = 0;  // 0-based
};

struct Node {
  Kind kind = Kind::Scalar;
  // Tag in short form: "!!str", "!!map", "!!seq", "!!bool", "!!int", "!!null",
  // "!!float", or a custom tag as written; empty when the node had none.
  std::string tag;
  std::string value;   // scalar text, or the alias name for Kind::Alias
  std::string anchor;  // anchor name defined on this node, if any
  Style style = Style::Default;
  // Document: at most one child. Mapping: key, value, key, value... Sequence: items.
  std::vector<Node> children;
  std::string headComment;
  std::string lineComment;
  std::string footComment;
  Mark start;
  Mark end;
};

struct ParseOptions {
  bool keepComments = false;
  size_t maxDepth = 256;               // deeper nesting is an error, never a stack overflow
  size_t maxAliasExpansion = 100000;   // nodes produced by resolving aliases
};

// Parses the first document of `text`. Empty input (or only comments) gives a
// Document node without children. Errors carry libyaml's message with the
// line and column ("mapping values are not allowed in this context at line 2,
// column 5"); duplicate keys, too deep nesting and invalid UTF-8 are errors.
core::Result<Node> parse(std::string_view text, const ParseOptions& opts = {});

// Type of a scalar under the YAML 1.2 core schema, with an explicit tag taking
// precedence (a quoted or !!str scalar is always String).
enum class ScalarType { Null, Bool, Int, Float, String };
ScalarType resolveScalar(const Node& scalar);

// Converts a value node to JSON: mappings become objects (keys must be
// scalars; their text is the key), sequences arrays, scalars typed by
// resolveScalar, aliases resolved within the size limit. Key order is kept.
core::Result<nlohmann::ordered_json> toJson(const Node& node, size_t maxAliasExpansion = 100000);

// Writer settings. Block mappings, `indent` spaces per level, no line wrapping,
// non-ASCII as is, no document markers, final line feed; a scalar is quoted
// exactly when a YAML 1.2 reader would otherwise read it back as something else.
struct EmitOptions {
  int indent = 4;
  bool emitComments = true;
};
core::Result<std::string> emit(const Node& node, const EmitOptions& opts = {});

// Node tree for a JSON value: objects as block mappings in the object's own
// key order, arrays as sequences in flow style (and everything inside them in
// flow style), strings as !!str scalars, numbers and booleans typed.
Node fromJson(const nlohmann::ordered_json& value);

}  // namespace vr::yaml
