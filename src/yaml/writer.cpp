// Writing the node tree back as YAML text, and building trees from JSON.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/strings.hpp"
#include "yaml/node.hpp"
#include "yaml/scalar.hpp"

namespace vr::yaml {
namespace {

// Deeper trees are refused rather than written (fromJson cuts off below it).
constexpr size_t kMaxEmitDepth = 512;
// libyaml reads a key without "? " only when it fits in 1024 characters.
constexpr size_t kMaxSimpleKey = 1000;

// Characters that may stand unescaped inside a single line of plain or
// single-quoted text and read back as themselves. Line breaks of any kind
// (including NEL, LS, PS), the byte order mark (eaten at the start of a line),
// other control characters and non-characters need double-quoted escapes.
bool isSafePrintable(char32_t c) {
  if (c == '\t') return true;
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0x80 && c <= 0x9F) return false;
  if (c == 0x2028 || c == 0x2029 || c == 0xFEFF) return false;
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

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The pieces of `text` between line feeds: one more than it holds line feeds.
std::vector<std::string_view> splitAtLineFeeds(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t pos = 0;;) {
    size_t nl = text.find('\n', pos);
    lines.push_back(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    if (nl == std::string_view::npos) return lines;
    pos = nl + 1;
  }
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
  static constexpr std::string_view words[] = {
      "y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO",
      "on", "On", "ON", "off", "Off", "OFF", "<<", "="};
  for (std::string_view w : words) {
    if (s == w) return true;
  }
  return false;
}

// True when `s` can be written as a plain scalar in this context (inside a
// flow collection or not) and read back as the same text; its type is the
// caller's concern.
bool plainPossible(std::string_view s, bool safe, bool flow, bool key, bool column0) {
  // A block mapping key is always followed by ": ", which ends it cleanly.
  bool blockKey = key && !flow;
  if (s.empty()) return false;
  if (!safe) return false;
  constexpr std::string_view indicators = ",[]{}#&*!|>'\"%@`";
  if (indicators.find(s.front()) != std::string_view::npos) return false;
  // "-", "?" and ":" start a plain scalar only when a non-blank follows; in a
  // flow collection "?" and ":" are always indicators there.
  if (s.front() == '-' || s.front() == '?' || s.front() == ':') {
    if ((flow || blockKey) && s == "-") return true;  // followed by ",", ":" or a bracket
    if (blockKey && s.size() == 1) return true;
    if (s.size() < 2 || isBlank(s[1])) return false;
    if (flow && s.front() != '-') return false;
  }
  if (isBlank(s.front()) || isBlank(s.back()) || (s.back() == ':' && !blockKey)) return false;
  // A document marker is one only at the start of a line.
  if (column0 && (s.starts_with("...") || s.starts_with("---")) && (s.size() == 3 || isBlank(s[3]))) {
    return false;
  }
  auto isFlowIndicator = [](char c) { return c == ',' || c == '[' || c == ']' || c == '{' || c == '}'; };
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Only these characters can end or break a plain scalar inside it.
    if (c != ':' && c != '#' && !(flow && isFlowIndicator(c))) continue;
    if (c == ':' && i + 1 < s.size() && isBlank(s[i + 1])) return false;
    if (c == ':' && i + 1 == s.size() && !blockKey) return false;
    if (c == ':' && flow && isFlowIndicator(s[i + 1])) return false;
    if (c == '#' && i > 0 && isBlank(s[i - 1])) return false;
    if (flow && isFlowIndicator(c)) return false;
  }
  return true;
}

std::string singleQuoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "''";
    else out += c;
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
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0: out += "\\0"; break;
      case 0x07: out += "\\a"; break;
      case 0x08: out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case 0x0B: out += "\\v"; break;
      case 0x0C: out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case 0x1B: out += "\\e"; break;
      case 0x85: out += "\\N"; break;
      case 0x2028: out += "\\L"; break;
      case 0x2029: out += "\\P"; break;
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

bool isCoreTypeTag(std::string_view tag) {
  return tag == "!!null" || tag == "!!bool" || tag == "!!int" || tag == "!!float";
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
        kAllowed.find(c) != std::string_view::npos ||
        extra.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", u);
    }
  }
  return out;
}

// The tag as it must be written: "!!x" and "!x" as they are, a full tag URI
// in verbatim form; characters a tag cannot hold (control characters, space,
// "#", non-ASCII, "!" or flow indicators after the handle) percent-escaped.
std::string writtenTag(std::string_view tag) {
  if (tag == "!" || tag == "!!") return std::string(tag);
  if (tag.starts_with("!!")) return "!!" + escapeTagText(tag.substr(2), "");
  if (tag.starts_with("!")) return "!" + escapeTagText(tag.substr(1), "");
  return fmt::format("!<{}>", escapeTagText(tag, ",!]["));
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
  } else if (s.ends_with("\n\n")) {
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
    if (!sawContent && isBlank(line.front())) return std::nullopt;
    if (isBlank(line.back()) && !trailingBlanks) return std::nullopt;
    sawContent = true;
  }
  if (s.empty()) return std::make_pair(std::string("-"), std::vector<std::string_view>{});
  if (!sawContent) return std::nullopt;
  return std::make_pair(chomp, std::move(lines));
}

// A scalar as the writer sees it: a Node's, or one made up from a JSON value.
struct ScalarRef {
  std::string_view value;
  std::string_view tag;
  std::string_view anchor;
  Style style = Style::Default;
};

ScalarRef refOf(const Node& n) { return ScalarRef{n.value, n.tag, n.anchor, n.style}; }

std::string quoted(std::string_view v, Style style, bool safe) {
  if (style != Style::DoubleQuoted && safe) return singleQuoted(v);
  return doubleQuoted(v);
}

std::string withProps(std::string_view anchor, std::string_view tag, std::string_view text) {
  std::string out;
  if (!anchor.empty()) {
    out += '&';
    out += anchor;
  }
  if (!tag.empty()) {
    if (!out.empty()) out += ' ';
    out += tag;
  }
  if (!text.empty()) {
    if (!out.empty()) out += ' ';
    out += text;
  }
  return out;
}

// Appends the scalar on one line (plain or quoted), with its anchor and tag.
core::Status appendScalarText(std::string& out, const ScalarRef& n, bool flow, bool key, bool column0 = false) {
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
  if (v.empty() && n.style == Style::Default && n.tag != "!!str" && !key &&
      ((!n.tag.empty() && !flow) || (flow && (!n.tag.empty() || !n.anchor.empty())))) {
    // An empty plain value needs nothing but its properties ("key: !thing");
    // in a flow collection a space keeps a tag apart from the "," or bracket.
    out += withProps(n.anchor, n.tag.empty() ? "" : writtenTag(n.tag), "");
    if (flow) out += ' ';
    return {};
  }
  if (n.tag.empty() && n.style == Style::Default) {
    // An untagged plain scalar stays plain when it can: it is read back
    // with whatever type its text has, as it was.
    if (plainOk) {
      text = v;
    } else if (v.empty() && !flow && !key) {
      text = "";
    } else if (v.empty()) {
      text = key ? "\"\"" : "null";
    } else {
      quote();
    }
  } else if (coreTag) {
    ScalarType want = typeOfTag(n.tag);
    bool quotedStyle = n.style == Style::SingleQuoted || n.style == Style::DoubleQuoted;
    if (!quotedStyle && plainOk && resolvePlain(v) == want) {
      text = v;
    } else if (!quotedStyle && plainOk) {
      text = v;
      tag = n.tag;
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
  } else {
    // A string: plain only where nothing would read it differently.
    bool plainStyle = n.style == Style::Default || n.style == Style::Literal || n.style == Style::Folded;
    // Beyond what the grammar needs, a string starting with any indicator
    // character is quoted, so that no reader has to guess.
    constexpr std::string_view indicators = "-?:";
    bool leadingIndicator = (!v.empty() && indicators.find(v.front()) != std::string_view::npos) ||
                            v.starts_with("...");
    if (plainStyle && plainOk && !leadingIndicator && resolvePlain(v) == ScalarType::String &&
        !isLegacySpecial(v)) {
      text = v;
    } else {
      quote();
    }
  }
  // Anchor, tag and text, one space between those present.
  bool any = false;
  if (!n.anchor.empty()) {
    out += '&';
    out += n.anchor;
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
  return {};
}

// The scalar on one line as a string of its own.
core::Result<std::string> scalarText(const ScalarRef& n, bool flow, bool key, bool column0 = false) {
  std::string out;
  if (auto st = appendScalarText(out, n, flow, key, column0); !st) return core::fail(st.error());
  return out;
}

// Writes " |-..." for the scalar after an indicator, its body at column
// `bodyCol`; false when the text has no exact block form.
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

class Writer {
 public:
  explicit Writer(const EmitOptions& opts) : opts_(opts), step_(opts.indent < 2 ? 2 : size_t(opts.indent)) {}

  core::Result<std::string> run(const Node& node) {
    const Node* top = &node;
    if (node.kind == Kind::Document) {
      head(node.headComment, 0);
      top = node.children.empty() ? nullptr : &node.children.front();
    }
    if (top != nullptr) {
      if (auto st = topLevel(*top); !st) return core::fail(st.error());
    }
    if (node.kind == Kind::Document) head(node.footComment, 0);
    return std::move(out_);
  }

 private:
  // ---- comments ----

  static std::vector<std::string_view> commentLines(std::string_view text) {
    if (text.empty()) return {};
    if (text.ends_with('\n')) text.remove_suffix(1);
    return splitAtLineFeeds(text);
  }

  static std::string commentText(std::string_view line) {
    std::string_view t = core::trimSpace(line);
    std::string out = t.starts_with('#') ? std::string(t) : "# " + std::string(t);
    // A comment ends at the line break: keep anything after it on the line.
    for (char& c : out) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    return out;
  }

  // Own-line comments (and the blank lines among them) at column `col`.
  void head(std::string_view text, size_t col) {
    if (!opts_.emitComments) return;
    for (std::string_view line : commentLines(text)) {
      if (core::trimSpace(line).empty()) {
        out_ += '\n';
      } else {
        out_.append(col, ' ');
        out_ += commentText(line);
        out_ += '\n';
      }
    }
  }

  // " # comment" for the end of the current line, from any number of parts.
  std::string trailing(std::initializer_list<const std::string*> parts) {
    std::string out;
    if (!opts_.emitComments) return out;
    for (const std::string* p : parts) {
      if (p->empty()) continue;
      for (std::string_view line : commentLines(*p)) {
        if (core::trimSpace(line).empty()) continue;
        out += ' ';
        out += commentText(line);
      }
    }
    return out;
  }

  std::string props(const Node& n) {
    std::string tag;
    bool implied = n.tag.empty() || (n.kind == Kind::Mapping && n.tag == "!!map") ||
                   (n.kind == Kind::Sequence && n.tag == "!!seq");
    if (!implied) tag = writtenTag(n.tag);
    return withProps(n.anchor, tag, "");
  }

  // Whether this scalar goes out as a block scalar in block context.
  bool wantsBlock(const Node& n) const {
    if (n.kind != Kind::Scalar) return false;
    if (n.style == Style::Literal || n.style == Style::Folded) return true;
    if (n.style == Style::SingleQuoted || n.style == Style::DoubleQuoted) return false;
    if (isCoreTypeTag(n.tag)) return false;
    return n.value.find('\n') != std::string::npos;
  }

  bool blockScalar(const Node& n, size_t bodyCol, const std::string& comment) {
    return appendBlockScalar(out_, refOf(n), bodyCol, comment);
  }

  // ---- flow ----

  core::Result<std::string> flowText(const Node& n, size_t depth) {
    if (depth > kMaxEmitDepth) return core::fail(core::errorf("nesting deeper than {} levels", kMaxEmitDepth));
    switch (n.kind) {
      case Kind::Document:
        return core::fail(core::errorf("a document node cannot be nested"));
      case Kind::Alias:
        return "*" + n.value;
      case Kind::Scalar:
        return scalarText(refOf(n), true, false);
      case Kind::Sequence: {
        std::string s = "[";
        for (size_t i = 0; i < n.children.size(); ++i) {
          auto item = flowText(n.children[i], depth + 1);
          if (!item) return item;
          if (i > 0) s += ", ";
          s += *item;
        }
        s += "]";
        std::string p = props(n);
        return p.empty() ? s : p + " " + s;
      }
      case Kind::Mapping: {
        std::string s = "{";
        for (size_t i = 0; i + 1 < n.children.size(); i += 2) {
          const Node& k = n.children[i];
          bool emptyKey = k.kind == Kind::Scalar && k.value.empty() && k.style == Style::Default && k.tag != "!!str";
          auto key = emptyKey ? withProps(k.anchor, k.tag.empty() ? "" : writtenTag(k.tag), "")
                     : k.kind == Kind::Scalar ? scalarText(refOf(k), true, true)
                                              : flowText(k, depth + 1);
          if (!key) return key;
          auto val = flowText(n.children[i + 1], depth + 1);
          if (!val) return val;
          if (i > 0) s += ", ";
          if (isEmptyPlain(n.children[i + 1])) val = std::string();
          bool explicitKey = k.kind == Kind::Mapping || k.kind == Kind::Sequence || key->size() > kMaxSimpleKey ||
                             emptyKey;
          if (explicitKey) s += key->empty() ? "?" : "? ";
          s += *key;
          s += k.kind == Kind::Alias || explicitKey ? " : " : ": ";
          s += *val;  // an empty value reads back as the empty plain scalar it was
        }
        s += "}";
        std::string p = props(n);
        return p.empty() ? s : p + " " + s;
      }
    }
    return std::string();
  }

  static bool isEmptyPlain(const Node& n) {
    return n.kind == Kind::Scalar && n.value.empty() && n.style == Style::Default && n.tag.empty() &&
           n.anchor.empty();
  }

  static bool isBlockCollection(const Node& n) {
    return (n.kind == Kind::Mapping || n.kind == Kind::Sequence) && n.style != Style::Flow &&
           !n.children.empty();
  }

  // ---- block ----

  core::Status topLevel(const Node& n) {
    head(n.headComment, 0);
    if (isBlockCollection(n)) {
      std::string p = props(n);
      std::string c = trailing({&n.lineComment});
      if (!p.empty()) out_ += "--- " + p + c + "\n";
      else head(n.lineComment, 0);
      auto st = n.kind == Kind::Mapping ? mapping(n, 0, false, 1) : sequence(n, 0, false, 1);
      if (!st) return st;
    } else if (n.kind == Kind::Scalar && wantsBlock(n) && blockScalar(n, step_, trailing({&n.lineComment}))) {
    } else {
      auto t = n.kind == Kind::Scalar ? scalarText(refOf(n), false, false, true) : flowText(n, 1);
      if (!t) return core::fail(t.error());
      // A lone empty plain scalar needs the document marker to be read back
      // as a value rather than as no content at all.
      out_ += (t->empty() ? "---" : *t) + trailing({&n.lineComment}) + "\n";
    }
    if (!isBlockCollection(n)) head(n.footComment, 0);
    return {};
  }

  // Head comments that belong above the line where `n` begins when it starts
  // right after "- " (its first key's or item's comments).
  void leadingHeads(const Node& n, std::vector<const std::string*>& acc) {
    if (!isBlockCollection(n) || !props(n).empty() || !n.lineComment.empty()) return;
    const Node& first = n.children.front();
    acc.push_back(&first.headComment);
    if (n.kind == Kind::Mapping && n.children.size() > 1 && !isBlockCollection(n.children[1])) {
      acc.push_back(&n.children[1].headComment);
    }
    // The first item of a sequence, or a complex first key, starts on the same line too.
    leadingHeads(first, acc);
  }

  core::Status mapping(const Node& m, size_t col, bool inlineFirst, size_t depth) {
    if (depth > kMaxEmitDepth) return core::fail(core::errorf("nesting deeper than {} levels", kMaxEmitDepth));
    for (size_t i = 0; i + 1 < m.children.size(); i += 2) {
      const Node& k = m.children[i];
      const Node& v = m.children[i + 1];
      if (!(i == 0 && inlineFirst)) {
        head(k.headComment, col);
        if (!isBlockCollection(v)) head(v.headComment, col);
        std::vector<const std::string*> more;
        leadingHeads(k, more);
        for (const std::string* h : more) head(*h, col);
        out_.append(col, ' ');
      }
      // An empty plain key (null) has no text to stand on: "? &anchor" form.
      bool emptyKey = k.kind == Kind::Scalar && k.value.empty() && k.style == Style::Default && k.tag != "!!str";
      core::Result<std::string> key = emptyKey ? withProps(k.anchor, k.tag.empty() ? "" : writtenTag(k.tag), "")
                                      : k.kind == Kind::Scalar ? scalarText(refOf(k), false, true, col == 0)
                                                               : flowText(k, depth + 1);
      if (!key) return core::fail(key.error());
      bool explicitKey = k.kind == Kind::Mapping || k.kind == Kind::Sequence || key->size() > kMaxSimpleKey ||
                         emptyKey;
      if (isBlockCollection(k)) {
        out_ += "?";
        if (auto st = blockItem(k, col, depth + 1); !st) return st;
        out_.append(col, ' ');
        out_ += ":";
      } else if (explicitKey) {
        out_ += (key->empty() ? "?" : "? " + *key) + trailing({&k.lineComment}) + "\n";
        out_.append(col, ' ');
        out_ += ":";
      } else {
        out_ += *key;
        out_ += k.kind == Kind::Alias ? " :" : ":";
      }
      auto st = value(v, col, explicitKey ? std::string() : k.lineComment, depth + 1);
      if (!st) return st;
    }
    head(m.footComment, col);
    return {};
  }

  // A mapping value, written after "key:" at column `col`.
  core::Status value(const Node& v, size_t col, const std::string& keyComment, size_t depth) {
    size_t childCol = col + step_;
    if (isBlockCollection(v)) {
      std::string p = props(v);
      out_ += (p.empty() ? "" : " " + p) + trailing({&keyComment, &v.lineComment}) + "\n";
      head(v.headComment, childCol);
      return v.kind == Kind::Mapping ? mapping(v, childCol, false, depth) : sequence(v, childCol, false, depth);
    }
    return inlineValue(v, childCol, keyComment, depth);
  }

  // A scalar, alias, flow or empty collection after an indicator ("key:" or
  // "-"); a block scalar's body goes to column `bodyCol`.
  core::Status inlineValue(const Node& v, size_t bodyCol, const std::string& extraComment, size_t depth) {
    std::string c = trailing({&extraComment, &v.lineComment});
    if (v.kind == Kind::Scalar && wantsBlock(v)) {
      size_t mark = out_.size();
      out_ += ' ';
      if (blockScalar(v, bodyCol, c)) {
        head(v.footComment, bodyCol - step_);
        return {};
      }
      out_.resize(mark);
    }
    auto t = v.kind == Kind::Scalar ? scalarText(refOf(v), false, false) : flowText(v, depth);
    if (!t) return core::fail(t.error());
    if (!t->empty()) out_ += " " + *t;
    out_ += c + "\n";
    head(v.footComment, bodyCol - step_);
    return {};
  }

  core::Status sequence(const Node& s, size_t col, bool inlineFirst, size_t depth) {
    if (depth > kMaxEmitDepth) return core::fail(core::errorf("nesting deeper than {} levels", kMaxEmitDepth));
    for (size_t i = 0; i < s.children.size(); ++i) {
      const Node& item = s.children[i];
      if (!(i == 0 && inlineFirst)) {
        head(item.headComment, col);
        std::vector<const std::string*> more;
        leadingHeads(item, more);
        for (const std::string* h : more) head(*h, col);
        out_.append(col, ' ');
      }
      out_ += "-";
      if (auto st = blockItem(item, col, depth + 1); !st) return st;
    }
    head(s.footComment, col);
    return {};
  }

  // What follows a "-" (or the "?" of a complex key) at column `col`.
  core::Status blockItem(const Node& item, size_t col, size_t depth) {
    if (!isBlockCollection(item)) return inlineValue(item, col + step_, std::string(), depth);
    std::string p = props(item);
    if (!p.empty() || !item.lineComment.empty()) {
      out_ += (p.empty() ? "" : " " + p) + trailing({&item.lineComment}) + "\n";
      return item.kind == Kind::Mapping ? mapping(item, col + 2, false, depth)
                                        : sequence(item, col + 2, false, depth);
    }
    out_ += " ";
    return item.kind == Kind::Mapping ? mapping(item, col + 2, true, depth) : sequence(item, col + 2, true, depth);
  }

  const EmitOptions& opts_;
  size_t step_;
  std::string out_;
};

// JSON number as YAML text that reads back as the same double.
std::string floatText(double d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d < 0 ? "-.inf" : ".inf";
  std::string s = fmt::format("{}", d);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

Node scalarNode(std::string tag, std::string value) {
  Node n;
  n.kind = Kind::Scalar;
  n.tag = std::move(tag);
  n.value = std::move(value);
  return n;
}

// fromJson stops descending here, one level past what the writer accepts,
// so an over-deep value fails to write instead of exhausting the stack.
constexpr size_t kMaxJsonDepth = kMaxEmitDepth + 1;

Node fromJsonAt(const nlohmann::ordered_json& v, bool inFlow, size_t depth) {
  using value_t = nlohmann::ordered_json::value_t;
  switch (v.type()) {
    case value_t::object: {
      Node n;
      n.kind = Kind::Mapping;
      n.tag = "!!map";
      n.style = inFlow ? Style::Flow : Style::Default;
      if (depth >= kMaxJsonDepth) return n;
      for (auto it = v.begin(); it != v.end(); ++it) {
        n.children.push_back(scalarNode("!!str", it.key()));
        n.children.push_back(fromJsonAt(it.value(), inFlow, depth + 1));
      }
      return n;
    }
    case value_t::array: {
      Node n;
      n.kind = Kind::Sequence;
      n.tag = "!!seq";
      n.style = Style::Flow;
      if (depth >= kMaxJsonDepth) return n;
      for (const auto& item : v) n.children.push_back(fromJsonAt(item, true, depth + 1));
      return n;
    }
    case value_t::string:
      return scalarNode("!!str", v.get<std::string>());
    case value_t::boolean:
      return scalarNode("!!bool", v.get<bool>() ? "true" : "false");
    case value_t::number_integer:
      return scalarNode("!!int", std::to_string(v.get<int64_t>()));
    case value_t::number_unsigned:
      return scalarNode("!!int", std::to_string(v.get<uint64_t>()));
    case value_t::number_float:
      return scalarNode("!!float", floatText(v.get<double>()));
    case value_t::null:
    case value_t::binary:
    case value_t::discarded:
      break;
  }
  return scalarNode("!!null", "null");
}


// Writes a JSON value straight to text, as the Writer writes the tree fromJson
// builds for it (strings as !!str, arrays and everything inside them in flow
// style, objects elsewhere as block mappings), without building that tree.
class JsonWriter {
 public:
  using json = nlohmann::ordered_json;

  explicit JsonWriter(const EmitOptions& opts) : step_(opts.indent < 2 ? 2 : size_t(opts.indent)) {}

  core::Result<std::string> run(const json& v) {
    if (isBlockMapping(v)) {
      if (auto st = mapping(v, 0, 1); !st) return core::fail(st.error());
      return std::move(out_);
    }
    Scalar sc;
    if (isScalar(v)) {
      sc = scalarOf(v);
      if (wantsBlock(v) && appendBlockScalar(out_, sc.ref(), step_, "")) return std::move(out_);
    }
    auto st = isScalar(v) ? appendScalarText(out_, sc.ref(), false, false, true) : flow(v, 1);
    if (!st) return core::fail(st.error());
    if (out_.empty()) out_ = "---";
    out_ += '\n';
    return std::move(out_);
  }

 private:
  // A JSON scalar's text and tag; strings are viewed in place.
  struct Scalar {
    std::string_view text;
    std::string_view tag;
    std::string owned;
    ScalarRef ref() const { return ScalarRef{owned.empty() ? text : std::string_view(owned), tag, {}, Style::Default}; }
  };

  static bool isScalar(const json& v) { return !v.is_object() && !v.is_array(); }
  static bool isBlockMapping(const json& v) { return v.is_object() && !v.empty(); }
  static bool wantsBlock(const json& v) {
    return v.is_string() && v.get_ref<const std::string&>().find('\n') != std::string::npos;
  }

  static Scalar scalarOf(const json& v) {
    using value_t = json::value_t;
    Scalar s;
    switch (v.type()) {
      case value_t::string:
        s.text = v.get_ref<const std::string&>();
        s.tag = "!!str";
        break;
      case value_t::boolean:
        s.text = v.get<bool>() ? "true" : "false";
        s.tag = "!!bool";
        break;
      case value_t::number_integer:
        s.owned = std::to_string(v.get<int64_t>());
        s.tag = "!!int";
        break;
      case value_t::number_unsigned:
        s.owned = std::to_string(v.get<uint64_t>());
        s.tag = "!!int";
        break;
      case value_t::number_float:
        s.owned = floatText(v.get<double>());
        s.tag = "!!float";
        break;
      default:
        s.text = "null";
        s.tag = "!!null";
        break;
    }
    return s;
  }

  static ScalarRef keyRef(const std::string& key) { return ScalarRef{key, "!!str", {}, Style::Default}; }

  // Appends a key; one too long for a simple key gets the explicit "? " form.
  // Returns whether it did.
  core::Result<bool> key(const std::string& k, bool flow, bool column0) {
    size_t mark = out_.size();
    if (auto st = appendScalarText(out_, keyRef(k), flow, true, column0); !st) return core::fail(st.error());
    if (out_.size() - mark <= kMaxSimpleKey) return false;
    out_.insert(mark, "? ");
    return true;
  }

  core::Status flow(const json& v, size_t depth) {
    if (depth > kMaxEmitDepth) return core::fail(core::errorf("nesting deeper than {} levels", kMaxEmitDepth));
    if (isScalar(v)) return appendScalarText(out_, scalarOf(v).ref(), true, false);
    bool first = true;
    if (v.is_array()) {
      out_ += '[';
      for (const json& item : v) {
        if (!first) out_ += ", ";
        first = false;
        if (auto st = flow(item, depth + 1); !st) return st;
      }
      out_ += ']';
      return {};
    }
    out_ += '{';
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out_ += ", ";
      first = false;
      auto explicitKey = key(it.key(), true, false);
      if (!explicitKey) return core::fail(explicitKey.error());
      out_ += *explicitKey ? " : " : ": ";
      if (auto st = flow(it.value(), depth + 1); !st) return st;
    }
    out_ += '}';
    return {};
  }

  core::Status mapping(const json& m, size_t col, size_t depth) {
    if (depth > kMaxEmitDepth) return core::fail(core::errorf("nesting deeper than {} levels", kMaxEmitDepth));
    for (auto it = m.begin(); it != m.end(); ++it) {
      out_.append(col, ' ');
      auto explicitKey = key(it.key(), false, col == 0);
      if (!explicitKey) return core::fail(explicitKey.error());
      if (*explicitKey) {
        out_ += '\n';
        out_.append(col, ' ');
      }
      out_ += ':';
      const json& v = it.value();
      size_t childCol = col + step_;
      if (isBlockMapping(v)) {
        out_ += '\n';
        if (auto st = mapping(v, childCol, depth + 1); !st) return st;
        continue;
      }
      size_t mark = out_.size();
      out_ += ' ';
      if (wantsBlock(v)) {
        if (appendBlockScalar(out_, scalarOf(v).ref(), childCol, "")) continue;
      }
      auto st = isScalar(v) ? appendScalarText(out_, scalarOf(v).ref(), false, false) : flow(v, depth + 1);
      if (!st) return st;
      if (out_.size() == mark + 1) out_.resize(mark);  // nothing written: no space either
      out_ += '\n';
    }
    return {};
  }

  size_t step_;
  std::string out_;
};

}  // namespace

core::Result<std::string> emit(const Node& node, const EmitOptions& opts) {
  return Writer(opts).run(node);
}

Node fromJson(const nlohmann::ordered_json& value) { return fromJsonAt(value, false, 0); }

core::Result<std::string> emitJson(const nlohmann::ordered_json& value, const EmitOptions& opts) {
  return JsonWriter(opts).run(value);
}

}  // namespace vr::yaml
