/*
 * Text helpers built around one UTF-8 decoder. decodeUtf8 reads a single character, and
 * isValidUtf8, appendEscaped and escapeJsonControls walk a text with it, taking a length of zero
 * as one bad byte. appendEscaped holds the escaping shared by quote, escapeControls and
 * escapeControlsKeepLines; these differ only in whether `"` and backslash are escaped and in how
 * line feeds are treated. isPrintable decides which decoded characters above ASCII stay raw. The
 * remaining functions (trimming, ASCII case folding, split and join, decimal parsing) stand alone
 * and work on ASCII bytes.
 */
#include "core/strings.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace vr::core {

namespace {

// What quote() writes as it is. Not printable: C0 and C1 controls, DEL, the
// line and paragraph separators, invisible format characters, and the
// bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to
// U+2069), which reorder the text shown after them.
bool isPrintable(char32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp < 0xA0) return false;
  // U+00AD soft hyphen, U+061C Arabic letter mark, U+2028 and U+2029 line and paragraph
  // separators, U+FEFF byte order mark.
  if (cp == 0xAD || cp == 0x061C || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) return false;
  // U+200B to U+200F: zero-width space, the zero-width non-joiner and joiner, and the
  // left-to-right and right-to-left marks.
  if (cp >= 0x200B && cp <= 0x200F) return false;
  if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) return false;
  return true;
}

}  // namespace

// The lead byte gives the length and its payload bits: 110xxxxx means two bytes, 1110xxxx three,
// 11110xxx four. A stray continuation byte (10xxxxxx) or a byte 0xF8 and above gives 0. The caller
// must pass i < s.size(), since s[i] is read without a check.
size_t decodeUtf8(std::string_view s, size_t i, char32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t len;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text is refused rather than read past the end.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits. For E2 80 A6 the value goes 0x2, then 0x80, then
    // 0x2026.
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Reject overlong forms, surrogates and values past U+10FFFF.
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return 0;
  // For example, F4 90 80 80 decodes to 0x110000 and ED A0 80 to the surrogate 0xD800; both give
  // 0.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

namespace {

// The escaping of quote() without the surrounding quotes; with `quotes` false
// a `"` and a backslash stay as they are, so escaping twice changes nothing.
void appendEscaped(std::string& out, std::string_view s, bool quotes) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0;
    size_t len = decodeUtf8(s, i, cp);
    // An invalid byte is written as \x.. and the walk resumes at the very next byte, so one bad
    // lead byte does not swallow the valid characters after it.
    if (len == 0) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    // One-byte characters never reach isPrintable. They get a named escape first, else \x.. for
    // the other C0 controls and DEL, else they are kept.
    if (len == 1) {
      switch (c) {
        case '"':
          out += quotes ? "\\\"" : "\"";
          break;
        case '\\':
          out += quotes ? "\\\\" : "\\";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7F)
            out += fmt::format("\\x{:02x}", c);
          else
            out += static_cast<char>(c);
      }
    } else if (isPrintable(cp)) {
      out.append(s.substr(i, len));
    } else if (cp < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
    } else {
      out += fmt::format("\\U{:08x}", static_cast<unsigned>(cp));
    }
    i += len;
  }
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  // The reserve covers the two quotes and the text unescaped; each escape only lengthens the
  // result past it.
  out.reserve(s.size() + 2);
  out += '"';
  appendEscaped(out, s, true);
  out += '"';
  return out;
}

std::string escapeControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendEscaped(out, s, false);
  return out;
}

std::string cutQuoted(std::string_view s, size_t maxBytes) {
  // From here on s.size() > maxBytes, so s[keep] below always lies inside the text.
  if (s.size() <= maxBytes) return std::string(s);
  // Back to the start of the character at the cut (at most three
  // continuation bytes; text that is not UTF-8 is cut where it is).
  size_t keep = maxBytes;
  // The walk moves back at most three bytes. For "aé" (61 C3 A9) with maxBytes 2, s[2] is the
  // continuation A9, so keep becomes 1 and the result is "a… (2 more bytes)".
  for (size_t back = 0; back < 3 && keep > 0 && (static_cast<unsigned char>(s[keep]) & 0xC0) == 0x80; ++back) --keep;
  // If the walk is still on a continuation byte (three steps taken, or it reached the start), the
  // bytes are not UTF-8 there and the cut stays at maxBytes.
  if ((static_cast<unsigned char>(s[keep]) & 0xC0) == 0x80) keep = maxBytes;
  return fmt::format("{}\u2026 ({} more bytes)", s.substr(0, keep), s.size() - keep);
}

std::string escapeControlsKeepLines(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t start = 0;;) {
    size_t nl = s.find('\n', start);
    // For the last segment, npos keeps the rest of the text. A text ending in a line feed gives a
    // final empty segment, so no extra line feed is added.
    appendEscaped(out, s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start), false);
    if (nl == std::string_view::npos) return out;
    out += '\n';
    start = nl + 1;
  }
}

// Copies lazily. `kept` marks how far json has been copied into `out`, and only a character that
// needs escaping flushes the run before it.
std::string escapeJsonControls(std::string document) {
  const std::string_view json = document;
  std::string out;
  size_t kept = 0;  // json[kept, i) is still to be copied as it is
  auto escape = [&](size_t i, size_t len, char32_t cp) {
    out.append(json.substr(kept, i - kept));
    if (cp > 0xFFFF) {
      cp -= 0x10000;
      out += fmt::format("\\u{:04x}\\u{:04x}", 0xD800 + (static_cast<unsigned>(cp) >> 10),
                         0xDC00 + (static_cast<unsigned>(cp) & 0x3FF));
    } else {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
    }
    kept = i + len;
  };
  for (size_t i = 0; i < json.size();) {
    unsigned char c = static_cast<unsigned char>(json[i]);
    // ASCII other than DEL stays as it is, C0 controls included.
    if (c < 0x80) {
      if (c == 0x7F) escape(i, 1, c);
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t len = decodeUtf8(json, i, cp);
    if (len == 0) {
      escape(i, 1, 0xFFFD);
      ++i;
      continue;
    }
    if (!isPrintable(cp)) escape(i, len, cp);
    i += len;
  }
  if (kept == 0) return document;  // the usual document: nothing to escape, nothing copied
  out.append(json.substr(kept));
  return out;
}

std::string_view trimSpace(std::string_view s) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string toLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
  // Byte by byte, without lower-cased copies: it runs for every listed skill
  // and every member name of the large answers.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&lower](char x, char y) { return lower(x) == lower(y); });
}

// Splitting "a,,b" at "," gives "a", "", "b". A trailing separator gives a trailing empty element,
// and an empty separator gives the whole text as one element.
std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  if (sep.empty()) {
    out.emplace_back(s);
    return out;
  }
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
}

std::string joinStrings(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

bool isValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // ASCII bytes skip the decoder.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    size_t len = decodeUtf8(s, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::expected<uint64_t, DecimalFault> parseUnsignedDecimal(std::string_view text) {
  // Every byte is checked to be a digit before any arithmetic, so text that is both too long and
  // malformed reports Syntax, not Range.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::unexpected(DecimalFault::Syntax);
  uint64_t value = 0;
  for (char c : text) {
    const auto digit = static_cast<uint64_t>(c - '0');
    // value * 10 + digit fits exactly when value <= (UINT64_MAX - digit) / 10. For
    // "18446744073709551616" the last step has value 1844674407370955161 and digit 6, and the
    // bound (UINT64_MAX - 6) / 10 is 1844674407370955160, so the result is Range. With digit 5 the
    // bound is 1844674407370955161, so the value is accepted.
    if (value > (UINT64_MAX - digit) / 10) return std::unexpected(DecimalFault::Range);
    value = value * 10 + digit;
  }
  return value;
}

std::expected<int64_t, DecimalFault> parseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::unexpected(DecimalFault::Syntax);
  // The magnitude is gathered unsigned up to 2^63. This lets INT64_MIN be read, even though its
  // magnitude has no int64_t; 2^63 is then allowed only after a minus.
  constexpr uint64_t kMagnitudeLimit = uint64_t{1} << 63;  // |INT64_MIN|
  uint64_t value = 0;
  for (char c : text) {
    const auto digit = static_cast<uint64_t>(c - '0');
    if (value > (kMagnitudeLimit - digit) / 10) return std::unexpected(DecimalFault::Range);
    value = value * 10 + digit;
  }
  if (!negative && value == kMagnitudeLimit) return std::unexpected(DecimalFault::Range);
  // 2^63 cannot be negated as an int64_t, so INT64_MIN is returned directly. "-0" gives 0.
  if (negative) return value == kMagnitudeLimit ? INT64_MIN : -static_cast<int64_t>(value);
  return static_cast<int64_t>(value);
}

}  // namespace vr::core
