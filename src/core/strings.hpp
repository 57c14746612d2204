// Small text helpers shared by every module.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vr::core {

// Go's %q: the text between double quotes, with `"` and `\` escaped, \n \r \t
// (and \a \b \f \v) as escapes, other control characters and DEL as \x..,
// invalid UTF-8 bytes as \x.., and valid non-ASCII characters kept as they are
// (except U+2028/U+2029 and other non-printables, written as \u....).
std::string quote(std::string_view s);

// Text that came from outside (a server answer, a file name), made safe to
// print on a terminal: control characters, invalid UTF-8 and the other
// characters quote() escapes are written the way quote() writes them (ESC as
// \x1b, CR as \r), without the surrounding quotes; `"` and `\` stay, so
// printable text (UTF-8 included) is unchanged and escaping twice changes
// nothing.
std::string escapeControls(std::string_view s);

// How much of a text from outside (a server's error body, a reason it gives)
// a message quotes.
inline constexpr size_t kMaxQuotedBytes = 2048;

// `s` when it holds at most `maxBytes`; otherwise its first `maxBytes` or a
// little fewer, cut where a UTF-8 character begins, followed by
// "… (<N> more bytes)", N counting the bytes left out. Applied to outside
// text before it is escaped, so that a message never grows with what a
// server sends.
std::string cutQuoted(std::string_view s, size_t maxBytes = kMaxQuotedBytes);

// escapeControls() for text of several lines: each line feed stays a line
// feed, everything else is escaped as above.
std::string escapeControlsKeepLines(std::string_view s);

// A JSON document made safe to print the same way: the characters that
// escapeControls() escapes and that JSON itself allows raw in a string (DEL,
// the C1 controls, the bidirectional controls and the other non-printable
// characters above U+007F) written as \u.... escapes (a surrogate pair past
// U+FFFF), a byte that is not UTF-8 as \ufffd. Such characters stand only
// inside strings, so the document stays valid JSON and every value reads back
// as before; everything else (the C0 controls, which a JSON writer escapes
// itself) is kept byte for byte.
std::string escapeJsonControls(std::string json);

// White space at both ends removed (space, \t, \n, \v, \f, \r).
std::string_view trimSpace(std::string_view s);

// Lower-cased ASCII letters; other bytes unchanged.
std::string toLowerAscii(std::string_view s);

// Case-insensitive ASCII comparison.
bool equalFoldAscii(std::string_view a, std::string_view b);

// The text split at every occurrence of `sep` (an empty text gives one empty element).
std::vector<std::string> split(std::string_view s, std::string_view sep);

// The elements joined with `sep` between them.
std::string joinStrings(const std::vector<std::string>& parts, std::string_view sep);

// Decodes the UTF-8 sequence that starts at s[i] into `cp`; gives its length
// in bytes, or 0 when the bytes there are not valid UTF-8 (overlong forms,
// surrogates and values past U+10FFFF included).
size_t decodeUtf8(std::string_view s, size_t i, char32_t& cp);

// True when `s` is valid UTF-8.
bool isValidUtf8(std::string_view s);

// Why parseDecimal refused a text.
enum class DecimalFault { Syntax, Range };

// The program's one reader of decimal integers: `text` is an optional '+' or
// '-' and then one or more ASCII digits, nothing else (no spaces, no
// underscores, no other base). Syntax when the whole text is not of that
// form, else Range when the value does not fit in int64_t.
std::expected<int64_t, DecimalFault> parseDecimal(std::string_view text);
// Its unsigned counterpart: one or more ASCII digits and nothing else (no
// sign); Syntax when the whole text is not of that form, else Range when the
// value does not fit in uint64_t.
std::expected<uint64_t, DecimalFault> parseUnsignedDecimal(std::string_view text);

}  // namespace vr::core
