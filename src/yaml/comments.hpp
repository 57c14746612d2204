// Attaching comments to a parsed tree. libyaml reports no comments, so they
// are found in the source text between the positions of the nodes.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "yaml/node.hpp"

namespace vr::yaml {

// Byte ranges [first, second) of the source that belong to scalars and
// aliases (a block scalar's range starts after its header line), in
// document order. A '#' inside them is text, not a comment.
using Spans = std::vector<std::pair<size_t, size_t>>;

// Fills the head, line and foot comments of `doc` (a parsed document whose
// marks hold byte offsets into `text`) from the comments and blank lines in
// `text` up to the end of the document.
//
// Head comments: own-line comments, with the blank lines among and below
// them, directly above a node; they go to the deepest node that starts at
// the next node position (the key of a mapping entry, the item of a
// sequence). Line comments: a comment after a value on its line goes to that
// value (a key when the value starts on a later line; the outermost flow
// collection for anything inside one). Foot comments: own-line comments after
// the last entry of a block collection, at least as indented as its entries;
// at the end of the document they go to the top collection or the document.
// Comment texts keep their "#"; head and foot comments are lines each ending
// with a line feed, a blank line being an empty line.
void attachComments(Node& doc, std::string_view text, const Spans& spans);

}  // namespace vr::yaml
