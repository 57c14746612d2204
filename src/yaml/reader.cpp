// Reading: libyaml's event parser into the Node tree.
#include <yaml.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/strings.hpp"
#include "yaml/comments.hpp"
#include "yaml/line_break.hpp"
#include "yaml/node.hpp"

namespace vr::yaml {
namespace {

// Whether a block scalar's header ("|", ">-", "|+2 # note", with any tag or
// anchor before it) keeps the trailing lines of the value. The indicator is
// the first "|" or ">" outside a verbatim tag ("!<...>"; no other tag or
// anchor holds either), and its chomping and indentation indicators follow
// it directly; a comment after them may hold anything.
bool keepsTrailingLines(std::string_view header) {
  size_t from = 0;
  if (size_t verbatim = header.find("!<"); verbatim != std::string_view::npos) {
    size_t close = header.find('>', verbatim + 2);
    if (close != std::string_view::npos) from = close + 1;
  }
  size_t indicator = header.find_first_of("|>", from);
  if (indicator == std::string_view::npos) return false;
  for (size_t i = indicator + 1; i < header.size(); ++i) {
    char c = header[i];
    if (c == '+') return true;
    if (c != '-' && (c < '0' || c > '9')) break;
  }
  return false;
}

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

std::string shortTag(const yaml_char_t* tag) {
  if (tag == nullptr) return {};
  std::string_view t(reinterpret_cast<const char*>(tag));
  if (t.starts_with(kCoreTagPrefix)) return "!!" + std::string(t.substr(kCoreTagPrefix.size()));
  return std::string(t);
}

std::string str(const yaml_char_t* s) {
  return s == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(s));
}

// Maps libyaml's code-point indexes to byte offsets. Marks arrive roughly in
// order, so a cursor that walks forward or backward from the last answer keeps
// this linear in the input size.
class OffsetMap {
 public:
  explicit OffsetMap(std::string_view text) : text_(text) {}

  size_t byteOffset(size_t charIndex) {
    while (chars_ < charIndex && bytes_ < text_.size()) {
      bytes_ += width(static_cast<unsigned char>(text_[bytes_]));
      ++chars_;
    }
    while (chars_ > charIndex && bytes_ > 0) {
      do {
        --bytes_;
      } while (bytes_ > 0 && (static_cast<unsigned char>(text_[bytes_]) & 0xC0) == 0x80);
      --chars_;
    }
    return bytes_ < text_.size() ? bytes_ : text_.size();
  }

 private:
  static size_t width(unsigned char c) {
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    return 1;
  }

  std::string_view text_;
  size_t chars_ = 0;
  size_t bytes_ = 0;
};

// Line and column (1-based, column in characters) of a byte offset, for
// errors that libyaml reports by offset only (reader errors).
std::pair<size_t, size_t> lineColumnOf(std::string_view text, size_t offset) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset && i < text.size();) {
    if (size_t br = lineBreakAt(text, i); br > 0) {
      ++line;
      column = 1;
      i += br;
      continue;
    }
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
    ++i;
  }
  return {line, column};
}

core::Error parserError(const yaml_parser_t& p, std::string_view text) {
  std::string problem = p.problem != nullptr ? p.problem : "unknown YAML error";
  if (p.error == YAML_READER_ERROR) {
    auto [line, column] = lineColumnOf(text, p.problem_offset);
    if (p.problem_value != -1) {
      return core::errorf("{} (byte 0x{:02x}) at line {}, column {}", problem,
                          static_cast<unsigned>(p.problem_value) & 0xFFu, line, column);
    }
    return core::errorf("{} at line {}, column {}", problem, line, column);
  }
  if (p.error == YAML_MEMORY_ERROR) return core::errorf("out of memory while parsing YAML");
  std::string msg =
      core::errorf("{} at line {}, column {}", problem, p.problem_mark.line + 1, p.problem_mark.column + 1).message();
  if (p.context != nullptr) {
    msg += fmt::format(" ({} at line {}, column {})", p.context, p.context_mark.line + 1, p.context_mark.column + 1);
  }
  return core::Error(std::move(msg));
}

struct ParserHandle {
  yaml_parser_t parser;
  ParserHandle() { yaml_parser_initialize(&parser); }
  ~ParserHandle() { yaml_parser_delete(&parser); }
  ParserHandle(const ParserHandle&) = delete;
  ParserHandle& operator=(const ParserHandle&) = delete;
};

struct EventHandle {
  yaml_event_t event{};
  bool live = false;
  ~EventHandle() { reset(); }
  void reset() {
    if (live) yaml_event_delete(&event);
    live = false;
  }
};

// A collection under construction. Small mappings look for a repeated key
// among their children; large ones index their scalar keys.
struct Frame {
  Node node;
  size_t bytes = 0;  // expanded size of the entries so far (see ParseOptions::maxAliasBytes)
  std::unordered_map<std::string, size_t> keyLines;  // scalar key text -> 1-based line
  bool indexed = false;
};

// Mappings with more keys than this index them instead of scanning.
constexpr size_t kScanKeys = 16;

class Builder {
 public:
  Builder(std::string_view text, const ParseOptions& opts)
      : text_(text), opts_(opts), offsets_(text), aliasLimit_(addCapped(text.size(), opts.maxAliasBytes)) {}

  core::Result<Node> run() {
    ParserHandle h;
    yaml_parser_set_input_string(&h.parser, reinterpret_cast<const unsigned char*>(text_.data()), text_.size());
    // Fixed UTF-8: the byte offsets of the marks rely on it, and other
    // encodings are not used for the files this program reads.
    yaml_parser_set_encoding(&h.parser, YAML_UTF8_ENCODING);

    Node doc;
    doc.kind = Kind::Document;
    bool done = false;
    EventHandle ev;
    while (!done) {
      ev.reset();
      if (!yaml_parser_parse(&h.parser, &ev.event)) return core::fail(parserError(h.parser, text_));
      ev.live = true;
      const yaml_event_t& e = ev.event;
      switch (e.type) {
        case YAML_STREAM_START_EVENT:
        case YAML_NO_EVENT:
          break;
        case YAML_STREAM_END_EVENT:
          doc.end = mark(e.start_mark);
          done = true;
          break;
        case YAML_DOCUMENT_START_EVENT:
          doc.start = mark(e.start_mark);
          break;
        case YAML_DOCUMENT_END_EVENT:
          // Only the first document counts; the rest of the stream is not read.
          doc.end = mark(e.end_mark);
          done = true;
          break;
        case YAML_ALIAS_EVENT:
          if (auto st = onAlias(e, doc); !st) return core::fail(st.error());
          break;
        case YAML_SCALAR_EVENT:
          if (auto st = onScalar(e, doc); !st) return core::fail(st.error());
          break;
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT:
          if (auto st = onCollectionStart(e); !st) return core::fail(st.error());
          break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          if (auto st = onCollectionEnd(e, doc); !st) return core::fail(st.error());
          break;
      }
    }
    if (opts_.keepComments) attachComments(doc, text_, spans_);
    return doc;
  }

 private:
  core::Status onAlias(const yaml_event_t& e, Node& doc) {
    Node n;
    n.kind = Kind::Alias;
    n.value = str(e.data.alias.anchor);
    n.start = mark(e.start_mark);
    n.end = mark(e.end_mark);
    auto anchor = anchors_.find(n.value);
    if (anchor == anchors_.end()) {
      return core::fail(core::errorf("unknown anchor {} referenced at line {}, column {}", core::quote(n.value),
                                     n.start.line + 1, n.start.column + 1));
    }
    size_t bytes = anchor->second;
    aliasBytes_ = addCapped(aliasBytes_, bytes);
    if (aliasBytes_ > aliasLimit_) {
      return core::fail(core::errorf("alias expansion exceeds the limit of {} bytes at line {}, column {}", aliasLimit_,
                                     n.start.line + 1, n.start.column + 1));
    }
    spans_.push_back({n.start.offset, n.end.offset});
    return add(std::move(n), doc, bytes);
  }

  static Style styleOf(yaml_scalar_style_t style) {
    switch (style) {
      case YAML_SINGLE_QUOTED_SCALAR_STYLE:
        return Style::SingleQuoted;
      case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
        return Style::DoubleQuoted;
      case YAML_LITERAL_SCALAR_STYLE:
        return Style::Literal;
      case YAML_FOLDED_SCALAR_STYLE:
        return Style::Folded;
      default:
        return Style::Default;
    }
  }

  // The span of a block scalar that the comment scan must skip: its content
  // only. A comment may follow the header ("key: | # note"). The header ends
  // at the first line break of any kind (see line_break.hpp).
  void narrowBlockScalarSpan(const Node& n) {
    size_t nl = findLineBreak(text_, n.start.offset);
    size_t body = nl + lineBreakAt(text_, nl);
    if (nl >= n.end.offset || body > n.end.offset || nl >= text_.size()) return;
    spans_.back().first = body;
    // libyaml ends a block scalar after its trailing blank lines; unless
    // they are kept ("|+"), they are not part of the value, and a blank
    // line there separates the comment behind it as anywhere else.
    if (keepsTrailingLines(text_.substr(n.start.offset, nl - n.start.offset))) return;
    spans_.back().second = trimBreaksAndBlanks(text_, body, n.end.offset);
  }

  core::Status onScalar(const yaml_event_t& e, Node& doc) {
    Node n;
    n.kind = Kind::Scalar;
    n.tag = shortTag(e.data.scalar.tag);
    n.anchor = str(e.data.scalar.anchor);
    n.value.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
    n.style = styleOf(e.data.scalar.style);
    n.start = mark(e.start_mark);
    n.end = mark(e.end_mark);
    if (opts_.keepComments) {
      spans_.push_back({n.start.offset, n.end.offset});
      if (n.style == Style::Literal || n.style == Style::Folded) narrowBlockScalarSpan(n);
    }
    size_t bytes = addCapped(n.value.size(), 1);
    if (!n.anchor.empty()) anchors_.insert_or_assign(n.anchor, bytes);
    return add(std::move(n), doc, bytes);
  }

  core::Status onCollectionStart(const yaml_event_t& e) {
    if (stack_.size() >= opts_.maxDepth) {
      return core::fail(core::errorf("nesting deeper than {} levels at line {}, column {}", opts_.maxDepth,
                                     e.start_mark.line + 1, e.start_mark.column + 1));
    }
    Frame f;
    bool seq = e.type == YAML_SEQUENCE_START_EVENT;
    f.node.kind = seq ? Kind::Sequence : Kind::Mapping;
    f.node.tag = shortTag(seq ? e.data.sequence_start.tag : e.data.mapping_start.tag);
    f.node.anchor = str(seq ? e.data.sequence_start.anchor : e.data.mapping_start.anchor);
    bool flow = seq ? e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE
                    : e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE;
    f.node.style = flow ? Style::Flow : Style::Default;
    f.node.start = mark(e.start_mark);
    // Room for a typical top-level mapping's keys and values (nodes are
    // large to move); only there, so that many small nested mappings
    // cost no more memory than they hold.
    if (!seq && stack_.empty()) f.node.children.reserve(16);
    stack_.push_back(std::move(f));
    return {};
  }

  core::Status onCollectionEnd(const yaml_event_t& e, Node& doc) {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    f.node.end = mark(e.end_mark);
    size_t bytes = addCapped(f.bytes, 1);
    if (!f.node.anchor.empty()) anchors_.insert_or_assign(f.node.anchor, bytes);
    return add(std::move(f.node), doc, bytes);
  }

  Mark mark(const yaml_mark_t& m) {
    Mark r;
    r.offset = offsets_.byteOffset(m.index);
    r.line = m.line;
    r.column = m.column;
    return r;
  }

  // Sizes saturate instead of wrapping: an alias bomb doubles them per level.
  static size_t addCapped(size_t a, size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

  // Adds a complete node whose expanded size is `bytes` to its parent.
  core::Status add(Node&& n, Node& doc, size_t bytes) {
    if (stack_.empty()) {
      doc.children.push_back(std::move(n));
      return {};
    }
    Frame& parent = stack_.back();
    parent.bytes = addCapped(parent.bytes, bytes);
    if (parent.node.kind == Kind::Mapping && parent.node.children.size() % 2 == 0 && n.kind == Kind::Scalar) {
      if (auto line = repeatedKeyLine(parent, n)) {
        return core::fail(core::errorf("mapping key {} already defined at line {}", core::quote(n.value), *line));
      }
    }
    parent.node.children.push_back(std::move(n));
    return {};
  }

  // The 1-based line where the scalar key `key` already stands in the
  // mapping under construction, if it does; otherwise records it.
  static std::optional<size_t> repeatedKeyLine(Frame& f, const Node& key) {
    const std::vector<Node>& children = f.node.children;
    if (children.size() / 2 < kScanKeys) {
      for (size_t i = 0; i < children.size(); i += 2) {
        if (children[i].kind == Kind::Scalar && children[i].value == key.value) return children[i].start.line + 1;
      }
      return std::nullopt;
    }
    if (!f.indexed) {
      for (size_t i = 0; i < children.size(); i += 2) {
        if (children[i].kind == Kind::Scalar) f.keyLines.emplace(children[i].value, children[i].start.line + 1);
      }
      f.indexed = true;
    }
    auto [it, inserted] = f.keyLines.emplace(key.value, key.start.line + 1);
    if (inserted) return std::nullopt;
    return it->second;
  }

  std::string_view text_;
  const ParseOptions& opts_;
  OffsetMap offsets_;
  std::vector<Frame> stack_;
  // Anchor name -> expanded size of the latest node with that name.
  std::unordered_map<std::string, size_t> anchors_;
  size_t aliasLimit_;
  size_t aliasBytes_ = 0;  // expanded size of every alias so far
  Spans spans_;
};

}  // namespace

core::Result<Node> parse(std::string_view text, const ParseOptions& opts) { return Builder(text, opts).run(); }

}  // namespace vr::yaml
