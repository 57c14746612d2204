// Attaching comments from the source text to a parsed tree.
#include "yaml/comments.hpp"

#include <algorithm>
#include <string>

#include "yaml/line_break.hpp"

namespace vr::yaml {
namespace {

bool isBlockCollection(const Node& n) {
  return (n.kind == Kind::Mapping || n.kind == Kind::Sequence) && n.style != Style::Flow && !n.children.empty();
}

// A node of the tree in document order, with its parent and the outermost
// flow collection around it (itself included), if any.
struct Entry {
  Node* node;
  long parent;
  long flowRoot;
};

void collect(Node& n, long parent, long flowRoot, std::vector<Entry>& out) {
  long idx = static_cast<long>(out.size());
  if (flowRoot < 0 && n.style == Style::Flow && (n.kind == Kind::Mapping || n.kind == Kind::Sequence)) {
    flowRoot = idx;
  }
  out.push_back({&n, parent, flowRoot});
  for (Node& c : n.children) collect(c, idx, flowRoot, out);
}

// A comment or a blank line of the source.
struct Item {
  size_t offset;
  size_t line;
  size_t column;  // of the '#'
  std::string text;
  bool blank;
};

void appendLine(std::string& to, std::string_view line) {
  to.append(line);
  to += '\n';
}

void appendInline(std::string& to, std::string_view text) {
  if (!to.empty()) to += ' ';
  to.append(text);
}

class Attacher {
 public:
  Attacher(Node& doc, std::string_view text, const Spans& spans) : doc_(doc), text_(text), spans_(spans) {
    for (Node& c : doc.children) collect(c, -1, -1, entries_);
    // Lines end where libyaml ends them, at line breaks of every kind.
    lineStarts_.push_back(0);
    for (size_t i = findLineBreak(text, 0); i < text.size(); i = findLineBreak(text, i)) {
      lineEnds_.push_back(i);
      i += lineBreakAt(text, i);
      lineStarts_.push_back(i);
    }
    lineEnds_.push_back(text.size());
  }

  void run() {
    std::vector<Item> items = scan();
    std::vector<Item> ownLine;
    for (Item& it : items) {
      if (!it.blank && !ownLineComment(it) && attachToLine(it)) continue;
      ownLine.push_back(std::move(it));
    }
    // Own-line comments and blank lines, in groups that share the next node.
    size_t i = 0;
    while (i < ownLine.size()) {
      long next = nextAfter(ownLine[i].offset);
      size_t j = i;
      while (j < ownLine.size() && nextAfter(ownLine[j].offset) == next) ++j;
      placeGroup(ownLine, i, j, next);
      i = j;
    }
  }

 private:
  // Column (in bytes) at which the entries of a block collection begin: its
  // first key (or "?"), or the "-" of its first item. The collection's own
  // start may lie earlier, at an anchor or tag on the line of its key.
  size_t entryColumn(const Node& n) const {
    size_t off = std::min(n.children.front().start.offset, text_.size());
    size_t ls = lineStarts_[lineOf(off)];
    size_t p = off;
    while (p > ls && (text_[p - 1] == ' ' || text_[p - 1] == '\t')) --p;
    char indicator = n.kind == Kind::Sequence ? '-' : '?';
    if (p > ls && text_[p - 1] == indicator) return p - 1 - ls;
    return off - ls;
  }

  size_t lineOf(size_t offset) const {
    return static_cast<size_t>(std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset) - lineStarts_.begin()) -
           1;
  }

  bool ownLineComment(const Item& it) const {
    size_t ls = lineStarts_[it.line];
    for (size_t k = ls; k < it.offset; ++k) {
      if (!isWhite(text_[k]) && !(k < 3 && ls == 0 && text_.starts_with("\xef\xbb\xbf"))) return false;
    }
    return true;
  }

  // Comments and blank lines outside every scalar, up to the document's end.
  std::vector<Item> scan() const {
    std::vector<Item> items;
    size_t limit = std::min(doc_.end.offset, text_.size());
    size_t k = 0;  // first span that may still cover a position
    for (size_t line = 0; line < lineStarts_.size(); ++line) {
      size_t ls = lineStarts_[line];
      if (ls >= limit && line > 0) break;
      size_t le = std::min(lineEnds_[line], limit);
      bool covered = false;
      bool allBlank = true;
      size_t hash = std::string_view::npos;
      for (size_t p = ls; p < le; ++p) {
        while (k < spans_.size() && spans_[k].second <= p) ++k;
        if (k < spans_.size() && spans_[k].first <= p) {
          covered = true;
          p = spans_[k].second - 1;
          allBlank = false;
          continue;
        }
        char c = text_[p];
        if (c == '#' && (p == ls || isWhite(text_[p - 1]) || (p == 3 && text_.starts_with("\xef\xbb\xbf")))) {
          hash = p;
          break;
        }
        if (!isWhite(c)) allBlank = false;
      }
      if (hash != std::string_view::npos) {
        std::string_view t = text_.substr(hash, le - hash);
        while (!t.empty() && isWhite(t.back())) t.remove_suffix(1);
        items.push_back({hash, line, hash - ls, std::string(t), false});
      } else if (allBlank && !covered && !insideSpan(ls)) {
        items.push_back({ls, line, 0, std::string(), true});
      }
    }
    return items;
  }

  bool insideSpan(size_t offset) const {
    auto it = std::upper_bound(spans_.begin(), spans_.end(), offset,
                               [](size_t o, const std::pair<size_t, size_t>& s) { return o < s.first; });
    if (it == spans_.begin()) return false;
    --it;
    return offset < it->second;
  }

  // Index of the last node (in document order) that starts before `offset`.
  long lastStartBefore(size_t offset) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), offset,
                               [](const Entry& e, size_t o) { return e.node->start.offset < o; });
    return static_cast<long>(it - entries_.begin()) - 1;
  }

  // The deepest node starting at the first node position after `offset`, or -1.
  long nextAfter(size_t offset) const {
    auto it = std::upper_bound(entries_.begin(), entries_.end(), offset,
                               [](size_t o, const Entry& e) { return o < e.node->start.offset; });
    if (it == entries_.end()) return -1;
    long idx = static_cast<long>(it - entries_.begin());
    while (static_cast<size_t>(idx) + 1 < entries_.size() &&
           entries_[static_cast<size_t>(idx) + 1].node->start.offset == it->node->start.offset) {
      ++idx;
    }
    return idx;
  }

  // A comment behind something on its line: the line comment of the value
  // it follows. False when nothing on the line can hold it.
  bool attachToLine(const Item& it) {
    long j = lastStartBefore(it.offset);
    if (j < 0) return false;
    const Entry& e = entries_[static_cast<size_t>(j)];
    long t = e.flowRoot >= 0 ? e.flowRoot : j;
    Node& target = *entries_[static_cast<size_t>(t)].node;
    bool insideFlow = e.flowRoot >= 0 && target.start.offset < it.offset && it.offset < target.end.offset;
    bool sameLine = lineOf(target.start.offset) == it.line ||
                    (target.end.offset <= it.offset && lineOf(target.end.offset) == it.line);
    if (insideFlow || (sameLine && !isBlockCollection(target))) {
      appendInline(target.lineComment, it.text);
      return true;
    }
    return false;
  }

  // Where the text of a node ends. A block collection's own end mark lies at
  // the next token, after any comments that follow it, so look at its last
  // descendant instead; a block scalar's mark lies after its trailing blank
  // lines, so look at its last character.
  size_t contentEnd(const Node& n) const {
    const Node* p = &n;
    while (isBlockCollection(*p)) p = &p->children.back();
    size_t end = std::min(p->end.offset, text_.size());
    if (p->kind == Kind::Scalar && (p->style == Style::Literal || p->style == Style::Folded)) {
      end = trimBreaksAndBlanks(text_, p->start.offset, end);
    }
    return end;
  }

  void placeGroup(const std::vector<Item>& items, size_t from, size_t to, long next) {
    size_t nextStart = next >= 0 ? entries_[static_cast<size_t>(next)].node->start.offset : text_.size() + 1;
    // Block collections that end between the previous node and the next one,
    // innermost first.
    std::vector<Node*> closing;
    long prev = lastStartBefore(items[from].offset);
    for (long a = prev; a >= 0; a = entries_[static_cast<size_t>(a)].parent) {
      Node& n = *entries_[static_cast<size_t>(a)].node;
      if (!isBlockCollection(n)) continue;
      if (next >= 0 && n.end.offset > nextStart) continue;
      if (contentEnd(n) > items[from].offset) continue;
      closing.push_back(&n);
    }

    std::string head;
    std::string pending;
    size_t level = 0;
    bool headMode = false;
    for (size_t i = from; i < to; ++i) {
      const Item& it = items[i];
      if (it.blank) {
        pending += '\n';
        continue;
      }
      // Inside a flow collection: kept with the outermost one.
      long j = lastStartBefore(it.offset);
      if (j >= 0 && entries_[static_cast<size_t>(j)].flowRoot >= 0) {
        Node& root = *entries_[static_cast<size_t>(entries_[static_cast<size_t>(j)].flowRoot)].node;
        if (root.start.offset < it.offset && it.offset < root.end.offset) {
          appendInline(root.lineComment, it.text);
          pending.clear();
          continue;
        }
      }
      if (!headMode) {
        size_t c = level;
        while (c < closing.size() && entryColumn(*closing[c]) > it.column) ++c;
        if (c < closing.size()) {
          level = c;
          closing[c]->footComment += pending;
          appendLine(closing[c]->footComment, it.text);
          pending.clear();
          continue;
        }
        headMode = true;
      }
      head += pending;
      pending.clear();
      appendLine(head, it.text);
    }
    if (next >= 0) {
      head += pending;
      Node& n = *entries_[static_cast<size_t>(next)].node;
      n.headComment = head + n.headComment;
    } else if (!head.empty()) {
      (doc_.children.empty() ? doc_.headComment : doc_.footComment) += head;
    }
  }

  Node& doc_;
  std::string_view text_;
  const Spans& spans_;
  std::vector<Entry> entries_;
  std::vector<size_t> lineStarts_;
  std::vector<size_t> lineEnds_;  // where the line break of each line starts
};

}  // namespace

void attachComments(Node& doc, std::string_view text, const Spans& spans) { Attacher(doc, text, spans).run(); }

}  // namespace vr::yaml
