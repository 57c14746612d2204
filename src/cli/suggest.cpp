/*
 * Computes a byte-wise edit distance with a single rolling row, and uses it together with a prefix
 * test to append quoted candidate names to an error message.
 */
#include "cli/suggest.hpp"

#include <algorithm>
#include <numeric>

#include "core/strings.hpp"

namespace vr::cli {

size_t levenshtein(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), size_t{0});
  for (size_t i = 1; i <= a.size(); ++i) {
    // row[j] holds the distance between the first i-1 bytes of a and the first j bytes of b; diag
    // keeps the old row[j-1] before it is overwritten. For "ab" against "b" the last row ends as
    // [2,1], giving 1.
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + cost});
      diag = up;
    }
  }
  return row[b.size()];
}

std::string withSuggestion(std::string prefix, std::string_view typed, const std::vector<std::string>& known) {
  std::vector<std::string> close;
  for (const auto& name : known) {
    // An empty typed text is a prefix of every name, so all of them are listed. "stat" matches
    // "status" by prefix, and "lgin" matches "login" at distance 1.
    if (name.starts_with(typed) || levenshtein(name, typed) < 3) close.push_back(core::quote(name));
  }
  if (close.size() == 1) return prefix + ", did you mean " + close[0] + "?";
  if (close.size() > 1) return prefix + ", did you mean one of " + core::joinStrings(close, ", ") + "?";
  return prefix;
}

}  // namespace vr::cli
