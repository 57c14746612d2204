// Reading JSON: server answers and the program's own files.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace vr::net {

// Deepest nesting of arrays and objects accepted in any JSON the program
// reads. Real answers and files nest a handful of levels; the bound keeps the
// library's recursive copies, comparisons and writers far from the end of
// the stack, whatever a server or a file holds.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses the first JSON value of `text` and stops there: whatever follows the
// value (more values, garbage) is not examined. Numbers keep their JSON kind
// (integer or floating point), object members their order (a repeated member
// keeps its first place and its last value). Bytes that are not valid UTF-8
// are read as U+FFFD, one per byte, as lenient JSON readers do. Fails on empty
// text, invalid JSON and arrays or objects nested deeper than kMaxJsonDepth
// (found before the deeper value is built), with the reader's message without
// its "[json.exception...]" prefix. With `maxValues`, a text of more values
// (arrays, objects, member names and the scalars inside them, each counted
// once) fails with "more than <maxValues> JSON values" when the reader comes
// to the first value past it: the tree never grows past that.
core::Result<nlohmann::ordered_json> parseFirstValue(std::string_view text);
core::Result<nlohmann::ordered_json> parseFirstValue(std::string_view text, size_t maxValues);

// The library's parse(text): exactly one value, nothing but white space
// behind it, parse_error thrown on invalid input; in addition arrays and
// objects nested deeper than kMaxJsonDepth throw parse_error ("parse error at
// line 1, column 514: nesting deeper than 512 levels") before the deeper
// value is built.
nlohmann::json parseJson(std::string_view text);
nlohmann::ordered_json parseOrderedJson(std::string_view text);

}  // namespace vr::net
