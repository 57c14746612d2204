// "Did you mean" suggestions for unknown flags and unexpected arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vr::cli {

// Edit distance (insertions, deletions, substitutions; bytes).
size_t levenshtein(std::string_view a, std::string_view b);

// `prefix` followed, when some known names start with `typed` or lie within an
// edit distance below 3 of it, by `, did you mean "x"?` (one candidate) or
// `, did you mean one of "a", "b"?` (several, in the order of `known`).
// Without candidates the prefix alone.
std::string withSuggestion(std::string prefix, std::string_view typed, const std::vector<std::string>& known);

}  // namespace vr::cli
