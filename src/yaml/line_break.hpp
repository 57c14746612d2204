// Line breaks as libyaml reads them: LF, CR, CR LF, and the YAML 1.1 breaks
// NEL (U+0085), LS (U+2028) and PS (U+2029). Everything in this layer that
// splits source text into lines (the comment scan, the reader's block scalar
// spans, error positions) or keeps a text on one line (the writer's comments
// and scalars) uses these, so that it ends a line where the parser does.
// Internal to src/yaml.
#pragma once

#include <cstddef>
#include <string_view>

namespace vr::yaml {

// YAML's white space inside a line (s-white): a space or a tab.
constexpr bool isWhite(char c) { return c == ' ' || c == '\t'; }

// True for the code points that end a line.
constexpr bool isLineBreak(char32_t c) { return c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Bytes of the line break starting at `pos` of UTF-8 `text`: 1 for LF and a
// lone CR, 2 for CR LF and NEL, 3 for LS and PS; 0 when none starts there.
constexpr size_t lineBreakAt(std::string_view text, size_t pos) {
  if (pos >= text.size()) return 0;
  char c = text[pos];
  if (c == '\n') return 1;
  if (c == '\r') return pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;
  if (c == '\xC2') return pos + 1 < text.size() && text[pos + 1] == '\x85' ? 2 : 0;
  if (c == '\xE2' && pos + 2 < text.size() && text[pos + 1] == '\x80' &&
      (text[pos + 2] == '\xA8' || text[pos + 2] == '\xA9'))
    return 3;
  return 0;
}

// Offset of the first line break at or after `pos`, or text.size().
constexpr size_t findLineBreak(std::string_view text, size_t pos) {
  for (; pos < text.size(); ++pos) {
    char c = text[pos];
    // Every break starts with one of these bytes.
    if ((c == '\n' || c == '\r' || c == '\xC2' || c == '\xE2') && lineBreakAt(text, pos) > 0) return pos;
  }
  return text.size();
}

// `end` moved back over the line breaks, spaces and tabs before it, never
// below `floor`.
constexpr size_t trimBreaksAndBlanks(std::string_view text, size_t floor, size_t end) {
  end = end < text.size() ? end : text.size();
  while (end > floor) {
    char c = text[end - 1];
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') {
      --end;
    } else if (end >= floor + 2 && lineBreakAt(text, end - 2) == 2 && text[end - 2] == '\xC2') {
      end -= 2;
    } else if (end >= floor + 3 && lineBreakAt(text, end - 3) == 3) {
      end -= 3;
    } else {
      break;
    }
  }
  return end;
}

}  // namespace vr::yaml
