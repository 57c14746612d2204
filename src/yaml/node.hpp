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
  Default,  // plain scalar / block collection
  SingleQuoted,
  DoubleQuoted,
  Literal,
  Folded,
  Flow,  // flow collection: [a, b] or {a: b}
};

struct Mark {
  size_t offset = 0;  // byte offset into the text that was parsed
  size_t line = 0;    // 0-based
  size_t column = 0;  // 0-based, in characters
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
  // Comments, each line with its "#". Head: the lines above the node (a
  // mapping entry's head sits on its key), blank lines as empty lines, every
  // line ending with a line feed (the writer also takes text without the
  // last one). Line: the comment behind the node on its line, no line feed.
  // Foot: lines after the last entry of a block collection, or at the end of
  // the document, in the form of a head comment.
  std::string headComment;
  std::string lineComment;
  std::string footComment;
  Mark start;
  Mark end;
};

struct ParseOptions {
  bool keepComments = false;
  size_t maxDepth = 256;              // deeper nesting is an error, never a stack overflow
  size_t maxAliasExpansion = 100000;  // nodes produced by resolving aliases
  // Bytes that the aliases stand for, summed over every alias (each scalar
  // counts its text plus one, each collection its contents plus one), may
  // exceed the size of the text by at most this much: the expanded document
  // stays within twice its text plus this allowance. SIZE_MAX turns the
  // check off for readers that never expand aliases.
  size_t maxAliasBytes = size_t{1} << 20;
};

// Parses the first document of `text` (UTF-8; later documents are not read,
// but a syntax error inside the first one is an error). Empty input (or only
// comments) gives a Document node without children. Errors carry libyaml's
// message with the line and column ("mapping values are not allowed in this
// context at line 2, column 5"); duplicate scalar keys in one mapping
// ("mapping key \"x\" already defined at line 1"), nesting deeper than
// maxDepth, an alias without an earlier anchor, aliases that stand for more
// text than maxAliasBytes allows ("alias expansion exceeds the limit of N
// bytes at line 3, column 7"), invalid UTF-8 and control characters are
// errors. Aliases stay Kind::Alias nodes. With keepComments,
// comments and the blank lines among them are attached as head, line and
// foot comments.
core::Result<Node> parse(std::string_view text, const ParseOptions& opts = {});

// Type of a scalar under the YAML 1.2 core schema, with an explicit tag taking
// precedence (a quoted, block, "!" or !!str scalar is always String; yes, no,
// on and off are strings). Tags other than the core ones give String, and so
// does any node that is not a scalar.
enum class ScalarType { Null, Bool, Int, Float, String };
ScalarType resolveScalar(const Node& scalar);

// Converts a value node to JSON: mappings become objects (keys must be
// scalars; their text is the key; "<<" is an ordinary key), sequences arrays,
// scalars typed by resolveScalar (integers as int64, or double beyond its
// range), aliases resolved within the size limit (more nodes produced through
// aliases is an error). Key order is kept. A Document gives its child's value,
// or null when it has none. A tagged scalar whose text does not fit its tag
// ("!!int abc") is an error.
core::Result<nlohmann::ordered_json> toJson(const Node& node, size_t maxAliasExpansion = 100000);

// Writer settings. Block mappings, `indent` spaces per level, no line wrapping,
// non-ASCII as is, no document markers, final line feed; a scalar is quoted
// exactly when a YAML 1.2 reader would otherwise read it back as something else.
struct EmitOptions {
  int indent = 4;  // at least 2 is used
  bool emitComments = true;
};

// Writes a Document (its comments and child) or a single value node as YAML.
// Nodes keep their style where it reads back exactly: flow collections stay
// flow (everything inside too), block sequences are indented under their
// key, quoted scalars keep their quotes, a plain untagged scalar stays plain
// (and keeps its type). Strings (!!str, quoted, or from fromJson) go plain
// only when they read back as the same string: otherwise single quotes, or
// double quotes with escapes for control characters and line breaks that a
// literal block cannot hold. Strings with line breaks become literal block
// scalars (|, |- or |+). Core tags are written only where the text does not
// imply them; other tags always. An empty document gives "", an empty
// top-level mapping "{}\n". Text that is not valid UTF-8 and trees nested
// deeper than 512 levels are errors. Comments inside flow collections are
// written after the collection.
core::Result<std::string> emit(const Node& node, const EmitOptions& opts = {});

// Node tree for a JSON value: objects as block mappings in the object's own
// key order, arrays as sequences in flow style (and everything inside them in
// flow style), strings as !!str scalars, numbers and booleans typed (a
// double keeps a form that reads back as a float: 2.0, 1e+20, .inf, .nan).
// Values nested deeper than the writer accepts are cut off there, so that
// emit reports them instead of running out of stack.
Node fromJson(const nlohmann::ordered_json& value);

// The text emit(fromJson(value), opts) gives, errors included, written
// straight from the JSON value without building the tree (comments do not
// arise). This is the writer's fast path for values the program makes up.
core::Result<std::string> emitJson(const nlohmann::ordered_json& value, const EmitOptions& opts = {});

}  // namespace vr::yaml
