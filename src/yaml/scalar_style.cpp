// The scalar rules of the YAML writers (see scalar_style.hpp).
#include "yaml/scalar_style.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/strings.hpp"
#include "yaml/line_break.hpp"
#include "yaml/scalar.hpp"

namespace vr::yaml {
namespace {

// Characters that may stand unescaped inside a single line of plain or
// single-quoted text and read back as themselves. Line breaks of any kind
// (including NEL, LS, PS), the byte order mark (eaten at the start of a line),
// other control characters and non-characters need double-quoted escapes.
bool isSafePrintable(char32_t c) {
  if (c == '\t') return true;
  if (isLineBreak(c)) return false;
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0x80 && c <= 0x9F) return false;
  if (c == 0xFEFF) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  if (c == 0xFFFE || c == 0xFFFF) return false;
  return c <= 0x10FFFF;
}

bool allSafe(std::string_view s, bool allowNewline) {
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F) {  // printable ASCII, the common case
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t len = core::decodeUtf8(s, i, cp);
    if (len == 0) return false;
    if (!(isSafePrintable(cp) || (allowNewline && cp == '\n'))) return false;
    i += len;
  }
  return true;
}

// Only printable ASCII: safe everywhere, and valid UTF-8.
bool isPrintableAscii(std::string_view s) {
  for (char c : s) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F) return false;
  }
  return true;
}

// Words that YAML 1.1 readers take for booleans or a merge key; quoting them
// costs nothing and keeps older readers from changing the value.
bool isLegacySpecial(std::string_view s) {
  if (s.size() > 3) return false;
  static constexpr std::string_view kWords[] = {"y",  "Y",  "yes", "Yes", "YES", "n",   "N",   "no", "No",
                                                "NO", "on", "On",  "ON",  "off", "Off", "OFF", "<<", "="};
  for (std::string_view w : kWords) {
    if (s == w) return true;
  }
  return false;
}

bool isFlowIndicator(char c) { return c == ',' || c == '[' || c == ']' || c == '{' || c == '}'; }

// Whether the first character lets `s` be plain: nullopt when it decides
// nothing. "-", "?" and ":" start a plain scalar only when a non-blank
// follows; in a flow collection "?" and ":" are always indicators there.
std::optional<bool> leadingCharAllowsPlain(std::string_view s, bool flow, bool blockKey) {
  constexpr std::string_view kIndicators = ",[]{}#&*!|>'\"%@`";
  if (kIndicators.find(s.front()) != std::string_view::npos) return false;
  if (s.front() != '-' && s.front() != '?' && s.front() != ':') return std::nullopt;
  if ((flow || blockKey) && s == "-") return true;  // followed by ",", ":" or a bracket
  if (blockKey && s.size() == 1) return true;
  if (s.size() < 2 || isWhite(s[1])) return false;
  if (flow && s.front() != '-') return false;
  return std::nullopt;
}

// True when no character inside `s` would end or break a plain scalar.
bool innerCharsAllowPlain(std::string_view s, bool flow, bool blockKey) {
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Only these characters can end or break a plain scalar inside it.
    if (c != ':' && c != '#' && !(flow && isFlowIndicator(c))) continue;
    if (c == ':' && i + 1 < s.size() && isWhite(s[i + 1])) return false;
    if (c == ':' && i + 1 == s.size() && !blockKey) return false;
    if (c == ':' && flow && isFlowIndicator(s[i + 1])) return false;
    if (c == '#' && i > 0 && isWhite(s[i - 1])) return false;
    if (flow && isFlowIndicator(c)) return false;
  }
  return true;
}

// True when `s` can be written as a plain scalar in this context (inside a
// flow collection or not) and read back as the same text; its type is the
// caller's concern.
bool plainPossible(std::string_view s, bool safe, bool flow, bool key, bool column0) {
  // A block mapping key is always followed by ": ", which ends it cleanly.
  bool blockKey = key && !flow;
  if (s.empty()) return false;
  if (!safe) return false;
  if (auto lead = leadingCharAllowsPlain(s, flow, blockKey)) return *lead;
  if (isWhite(s.front()) || isWhite(s.back()) || (s.back() == ':' && !blockKey)) return false;
  // A document marker is one only at the start of a line.
  if (column0 && (s.starts_with("...") || s.starts_with("---")) && (s.size() == 3 || isWhite(s[3]))) {
    return false;
  }
  return innerCharsAllowPlain(s, flow, blockKey);
}

std::string singleQuoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::string doubleQuoted(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    char32_t c = 0;
    size_t len = core::decodeUtf8(s, i, c);
    if (len == 0) {  // callers pass valid UTF-8; a stray byte is escaped all the same
      c = static_cast<unsigned char>(s[i]);
      len = 1;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0:
        out += "\\0";
        break;
      case 0x07:
        out += "\\a";
        break;
      case 0x08:
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case 0x0B:
        out += "\\v";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case 0x1B:
        out += "\\e";
        break;
      case 0x85:
        out += "\\N";
        break;
      case 0x2028:
        out += "\\L";
        break;
      case 0x2029:
        out += "\\P";
        break;
      default:
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
          out += fmt::format("\\x{:02X}", static_cast<unsigned>(c));
        } else if (!isSafePrintable(c)) {
          out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

ScalarType typeOfTag(std::string_view tag) {
  if (tag == "!!null") return ScalarType::Null;
  if (tag == "!!bool") return ScalarType::Bool;
  if (tag == "!!int") return ScalarType::Int;
  if (tag == "!!float") return ScalarType::Float;
  return ScalarType::String;
}

// `text` with every byte a tag may not hold as it is written "%XX", as the
// reader decodes it ("%" itself included). `extra` are the punctuation
// characters allowed besides ASCII letters, digits and "-;/?:@&=+$_.~*'()".
std::string escapeTagText(std::string_view text, std::string_view extra) {
  static constexpr std::string_view kAllowed = "-;/?:@&=+$_.~*'()";
  std::string out;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        kAllowed.find(c) != std::string_view::npos || extra.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", u);
    }
  }
  return out;
}

// Chomping indicator and body lines of a literal block scalar holding `s`, or
// nothing when a literal block would not read back as exactly `s`.
std::optional<std::pair<std::string, std::vector<std::string_view>>> literalForm(std::string_view s,
                                                                                 bool trailingBlanks) {
  if (!allSafe(s, true)) return std::nullopt;
  std::string_view body = s;
  std::string chomp;
  if (!s.ends_with('\n')) {
    chomp = "-";
  } else if (blockKeepsTrailingLines(s)) {
    chomp = "+";
    body.remove_suffix(1);
  } else {
    body.remove_suffix(1);
  }
  std::vector<std::string_view> lines = splitAtLineFeeds(body);
  bool sawContent = false;
  for (std::string_view line : lines) {
    if (line.empty()) continue;
    // The first content line fixes the indentation, so it may not start
    // with white space; trailing white space is kept out of block scalars.
    if (!sawContent && isWhite(line.front())) return std::nullopt;
    if (isWhite(line.back()) && !trailingBlanks) return std::nullopt;
    sawContent = true;
  }
  if (s.empty()) return std::make_pair(std::string("-"), std::vector<std::string_view>{});
  if (!sawContent) return std::nullopt;
  return std::make_pair(chomp, std::move(lines));
}

std::string quoted(std::string_view v, Style style, bool safe) {
  if (style != Style::DoubleQuoted && safe) return singleQuoted(v);
  return doubleQuoted(v);
}

}  // namespace

std::vector<std::string_view> splitAtLineFeeds(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t pos = 0;;) {
    size_t nl = text.find('\n', pos);
    lines.push_back(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    if (nl == std::string_view::npos) return lines;
    pos = nl + 1;
  }
}

bool blockKeepsTrailingLines(std::string_view value) { return value.ends_with("\n\n"); }

bool isCoreTypeTag(std::string_view tag) {
  return tag == "!!null" || tag == "!!bool" || tag == "!!int" || tag == "!!float";
}

std::string writtenTag(std::string_view tag) {
  if (tag == "!" || tag == "!!") return std::string(tag);
  if (tag.starts_with("!!")) return "!!" + escapeTagText(tag.substr(2), "");
  if (tag.starts_with("!")) return "!" + escapeTagText(tag.substr(1), "");
  return fmt::format("!<{}>", escapeTagText(tag, ",!]["));
}

namespace {

// Appends anchor, tag and text, one space between those present.
void appendWithProps(std::string& out, std::string_view anchor, std::string_view tag, std::string_view text) {
  bool any = false;
  if (!anchor.empty()) {
    out += '&';
    out += anchor;
    any = true;
  }
  if (!tag.empty()) {
    if (any) out += ' ';
    out += tag;
    any = true;
  }
  if (!text.empty()) {
    if (any) out += ' ';
    out += text;
  }
}

// True when an empty plain value is written as its properties alone
// ("key: !thing").
bool onlyProps(const ScalarRef& n, bool flow, bool key) {
  if (!n.value.empty() || n.style != Style::Default || n.tag == "!!str" || key) return false;
  return flow ? !n.tag.empty() || !n.anchor.empty() : !n.tag.empty();
}

// The text of an empty untagged value that cannot be plain: nothing after a
// block mapping key or a block sequence dash, otherwise "" or null.
std::string_view emptyUntaggedText(bool flow, bool key) {
  if (!flow && !key) return "";
  return key ? "\"\"" : "null";
}

// True when a string can be written plain: only where nothing would read it
// differently. Beyond what the grammar needs, a string starting with any
// indicator character is quoted, so that no reader has to guess.
bool plainString(std::string_view v, Style style, bool plainOk) {
  bool plainStyle = style == Style::Default || style == Style::Literal || style == Style::Folded;
  constexpr std::string_view kIndicators = "-?:";
  bool leadingIndicator = (!v.empty() && kIndicators.find(v.front()) != std::string_view::npos) || v.starts_with("...");
  return plainStyle && plainOk && !leadingIndicator && resolvePlain(v) == ScalarType::String && !isLegacySpecial(v);
}

}  // namespace

std::string withProps(std::string_view anchor, std::string_view tag, std::string_view text) {
  std::string out;
  appendWithProps(out, anchor, tag, text);
  return out;
}

core::Status appendScalarText(std::string& out, const ScalarRef& n, bool flow, bool key, bool column0) {
  std::string_view v = n.value;
  bool ascii = isPrintableAscii(v);
  if (!ascii && !core::isValidUtf8(v)) {
    return core::fail(core::errorf("cannot write {}: not valid UTF-8", core::quote(v)));
  }
  bool safe = ascii || allSafe(v, false);
  std::string_view text;  // the scalar's own text, or what `buffer` holds
  std::string buffer;
  std::string_view tag;
  std::string tagBuffer;
  auto quote = [&] {
    buffer = quoted(v, n.style, safe);
    text = buffer;
  };
  bool coreTag = isCoreTypeTag(n.tag);
  bool customTag = !n.tag.empty() && !coreTag && n.tag != "!!str";
  bool plainOk = plainPossible(v, safe, flow, key, column0);
  if (onlyProps(n, flow, key)) {
    // In a flow collection a space keeps a tag apart from the "," or bracket.
    appendWithProps(out, n.anchor, n.tag.empty() ? "" : writtenTag(n.tag), "");
    if (flow) out += ' ';
    return {};
  }
  if (n.tag.empty() && n.style == Style::Default) {
    // An untagged plain scalar stays plain when it can: it is read back
    // with whatever type its text has, as it was.
    if (plainOk) {
      text = v;
    } else if (v.empty()) {
      text = emptyUntaggedText(flow, key);
    } else {
      quote();
    }
  } else if (coreTag) {
    ScalarType want = typeOfTag(n.tag);
    bool quotedStyle = n.style == Style::SingleQuoted || n.style == Style::DoubleQuoted;
    if (!quotedStyle && plainOk) {
      text = v;
      if (resolvePlain(v) != want) tag = n.tag;
    } else if (!quotedStyle && v.empty() && want == ScalarType::Null && !flow && !key) {
      text = "";
    } else {
      quote();
      tag = n.tag;
    }
  } else if (customTag) {
    tagBuffer = writtenTag(n.tag);
    tag = tagBuffer;
    if (n.style == Style::Default && plainOk) {
      text = v;
    } else {
      quote();
    }
  } else if (plainString(v, n.style, plainOk)) {
    text = v;
  } else {
    quote();
  }
  appendWithProps(out, n.anchor, tag, text);
  return {};
}

core::Result<std::string> scalarText(const ScalarRef& n, bool flow, bool key, bool column0) {
  std::string out;
  if (auto st = appendScalarText(out, n, flow, key, column0); !st) return core::fail(st.error());
  return out;
}

bool appendBlockScalar(std::string& out, const ScalarRef& n, size_t bodyCol, std::string_view comment) {
  if (!core::isValidUtf8(n.value)) return false;
  // White space at line ends reads back exactly, but is kept out of new
  // block scalars, where nobody would see it.
  auto form = literalForm(n.value, n.style == Style::Literal);
  if (!form) return false;
  // A folded scalar whose text is one line (plus line breaks around it) keeps
  // its style; other texts go out literally, which needs no folding rules.
  char indicator = '|';
  if (n.style == Style::Folded) {
    std::string_view t = n.value;
    while (t.ends_with('\n')) t.remove_suffix(1);
    while (t.starts_with('\n')) t.remove_prefix(1);  // leading empty lines are kept as they are
    if (t.find('\n') == std::string_view::npos) indicator = '>';
  }
  std::string tag;
  if (!n.tag.empty() && n.tag != "!!str") tag = writtenTag(n.tag);
  std::string p = withProps(n.anchor, tag, "");
  if (!p.empty()) {
    out += p;
    out += ' ';
  }
  out += indicator;
  out += form->first;
  out += comment;
  out += '\n';
  for (std::string_view line : form->second) {
    if (!line.empty()) {
      out.append(bodyCol, ' ');
      out.append(line);
    }
    out += '\n';
  }
  return true;
}

std::string floatText(double d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d < 0 ? "-.inf" : ".inf";
  std::string s = fmt::format("{}", d);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

}  // namespace vr::yaml
