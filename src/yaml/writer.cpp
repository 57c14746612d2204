// Writing a node tree back as YAML text: layout of documents, block and flow
// collections, comments; each scalar goes out by the rules of scalar_style.
#include <string>
#include <vector>

#include "core/strings.hpp"
#include "yaml/line_break.hpp"
#include "yaml/node.hpp"
#include "yaml/scalar_style.hpp"

namespace vr::yaml {
namespace {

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
    std::string text = t.starts_with('#') ? std::string(t) : "# " + std::string(t);
    // A comment ends at a line break of any kind: keep anything after it on
    // the line, each break character a space.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
      size_t br = text[i] == '\r' ? 1 : lineBreakAt(text, i);
      if (br > 0) {
        out += ' ';
        i += br;
      } else {
        out += text[i++];
      }
    }
    return out;
  }

  // Own-line comments (and the blank lines among them) at column `col`.
  // Blank lines right below a block scalar that keeps its trailing lines
  // would be read back as part of its value, so they are left out there.
  void head(std::string_view text, size_t col) {
    if (!opts_.emitComments) return;
    for (std::string_view line : commentLines(text)) {
      if (core::trimSpace(line).empty()) {
        if (out_.size() != keepBlockEnd_) out_ += '\n';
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
    if (!appendBlockScalar(out_, refOf(n), bodyCol, comment)) return false;
    if (blockKeepsTrailingLines(n.value)) keepBlockEnd_ = out_.size();
    return true;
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
      case Kind::Sequence:
        return flowSequence(n, depth);
      case Kind::Mapping:
        return flowMapping(n, depth);
    }
    return std::string();
  }

  core::Result<std::string> flowSequence(const Node& n, size_t depth) {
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

  core::Result<std::string> flowMapping(const Node& n, size_t depth) {
    std::string s = "{";
    for (size_t i = 0; i + 1 < n.children.size(); i += 2) {
      const Node& k = n.children[i];
      bool emptyKey = k.kind == Kind::Scalar && k.value.empty() && k.style == Style::Default && k.tag != "!!str";
      auto key = emptyKey                 ? withProps(k.anchor, k.tag.empty() ? "" : writtenTag(k.tag), "")
                 : k.kind == Kind::Scalar ? scalarText(refOf(k), true, true)
                                          : flowText(k, depth + 1);
      if (!key) return key;
      auto val = flowText(n.children[i + 1], depth + 1);
      if (!val) return val;
      if (i > 0) s += ", ";
      if (isEmptyPlain(n.children[i + 1])) val = std::string();
      bool explicitKey = k.kind == Kind::Mapping || k.kind == Kind::Sequence || key->size() > kMaxSimpleKey || emptyKey;
      if (explicitKey) s += key->empty() ? "?" : "? ";
      s += *key;
      s += k.kind == Kind::Alias || explicitKey ? " : " : ": ";
      s += *val;  // an empty value reads back as the empty plain scalar it was
    }
    s += "}";
    std::string p = props(n);
    return p.empty() ? s : p + " " + s;
  }

  static bool isEmptyPlain(const Node& n) {
    return n.kind == Kind::Scalar && n.value.empty() && n.style == Style::Default && n.tag.empty() && n.anchor.empty();
  }

  static bool isBlockCollection(const Node& n) {
    return (n.kind == Kind::Mapping || n.kind == Kind::Sequence) && n.style != Style::Flow && !n.children.empty();
  }

  // ---- block ----

  core::Status topLevel(const Node& n) {
    head(n.headComment, 0);
    if (isBlockCollection(n)) {
      std::string p = props(n);
      std::string c = trailing({&n.lineComment});
      if (!p.empty())
        out_ += "--- " + p + c + "\n";
      else
        head(n.lineComment, 0);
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
      bool explicitKey = k.kind == Kind::Mapping || k.kind == Kind::Sequence || key->size() > kMaxSimpleKey || emptyKey;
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
      return item.kind == Kind::Mapping ? mapping(item, col + 2, false, depth) : sequence(item, col + 2, false, depth);
    }
    out_ += " ";
    return item.kind == Kind::Mapping ? mapping(item, col + 2, true, depth) : sequence(item, col + 2, true, depth);
  }

  const EmitOptions& opts_;
  size_t step_;
  std::string out_;
  size_t keepBlockEnd_ = std::string::npos;  // where the last "|+" block written ends
};

}  // namespace

core::Result<std::string> emit(const Node& node, const EmitOptions& opts) { return Writer(opts).run(node); }

}  // namespace vr::yaml
