// Comments through a read and write: where they attach, and that config
// files keep every comment, key, value and style when rewritten.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tree_compare.hpp"
#include "yaml/node.hpp"

using vr::yaml::Kind;
using vr::yaml::Node;
using vr::yaml::ParseOptions;
using vr::yaml::ScalarType;
using vr::yaml::Style;
using yamltest::sameTree;

namespace {

ParseOptions withComments() {
  ParseOptions o;
  o.keepComments = true;
  return o;
}

Node mustParse(std::string_view text, const ParseOptions& opts = withComments()) {
  auto r = vr::yaml::parse(text, opts);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message()) << "\n" << text;
  return r ? *r : Node{};
}

std::string mustEmit(const Node& n, const vr::yaml::EmitOptions& opts = {}) {
  auto r = vr::yaml::emit(n, opts);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? *r : std::string();
}

// The comments of a config file in order: everything from a '#' that starts
// a line or follows white space (the corpus keeps '#' out of its values).
std::vector<std::string> commentsIn(std::string_view text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
        std::string_view c = line.substr(i);
        while (!c.empty() && (c.back() == '\r' || c.back() == ' ')) c.remove_suffix(1);
        out.emplace_back(c);
        break;
      }
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

// Every comment of `before` appears in `after`, in the same order.
testing::AssertionResult keepsComments(std::string_view before, std::string_view after) {
  std::vector<std::string> want = commentsIn(before);
  size_t from = 0;
  for (const std::string& c : want) {
    size_t at = after.find(c, from);
    if (at == std::string_view::npos) {
      return testing::AssertionFailure() << "comment \"" << c << "\" missing or out of order in:\n" << after;
    }
    from = at + c.size();
  }
  return testing::AssertionSuccess();
}

const char* const kCorpus[] = {
    // A typical file written by hand.
    "# Velmor Registry configuration\n"
    "# Edit with care.\n"
    "\n"
    "registry:\n"
    "    # Where the registry lives\n"
    "    base_url: https://registry.example.com # main\n"
    "    auth_base_url: \"https://auth.example.com\"\n"
    "\n"
    "local:\n"
    "    skills:\n"
    "        mode: claude   # default mode\n"
    "        skip_ids:\n"
    "            - alpha\n"
    "            - 'beta'   # flaky\n"
    "        # end of skills\n"
    "    credentials:\n"
    "        file_only: true\n"
    "# not used by the program\n"
    "extra:\n"
    "    nested: {a: 1, b: [x, y]}  # flow\n"
    "    list: [one, two]\n"
    "    multi: |\n"
    "        line one\n"
    "        line two\n"
    "# end of file\n",

    // Two-space indentation, sequences not indented, foot comments at
    // several levels.
    "registry:\n"
    "  base_url: https://reg.example.com\n"
    "local:\n"
    "  skills:\n"
    "    skip_ids:\n"
    "    - a\n"
    "    - b\n"
    "    # after the list\n"
    "  # after skills\n"
    "# after everything\n",

    // Windows line ends.
    "# written on Windows\r\n"
    "registry:\r\n"
    "  base_url: 'https://reg.example.com'  # quoted\r\n"
    "\r\n"
    "local:\r\n"
    "  skills:\r\n"
    "    mode: codex\r\n"
    "    skip_ids: [a, b]\r\n"
    "  # foot\r\n",

    // Comments between a key and its nested block, line comments on keys,
    // unknown keys, every scalar style.
    "registry: # the service\n"
    "    base_url: https://r.example\n"
    "unknown_top:\n"
    "    # first\n"
    "    - name: one   # item one\n"
    "      value: 1\n"
    "    # second\n"
    "    - name: two\n"
    "      value: 2.5\n"
    "styles:\n"
    "    plain: text\n"
    "    single: 'it''s'\n"
    "    double: \"tab\\there\"\n"
    "    literal: |-\n"
    "        keep\n"
    "          indented\n"
    "    folded: >\n"
    "        folded text\n"
    "    empty:\n"
    "    nulls: ~\n"
    "    bool: false # off\n"
    "    int: 0x1F\n"
    "    tagged: !!str text\n"
    "    custom: !thing 42\n"
    "    anchor: &a shared\n"
    "    alias: *a\n",

    // Comments and blank lines only above the first key, many blank lines.
    "\n"
    "\n"
    "# top\n"
    "\n"
    "\n"
    "# second paragraph\n"
    "key: value\n"
    "\n"
    "\n"
    "other: value2\n",

    // A sequence at the top with nested mappings and a flow collection over
    // several lines holding comments.
    "# people\n"
    "- name: Ann\n"
    "  roles: [admin,  # first\n"
    "          dev]\n"
    "- name: Bob\n"
    "  # Bob's roles\n"
    "  roles:\n"
    "    - ops\n"
    "# done\n",
};

}  // namespace

TEST(YamlComments, AttachHeadLineAndFootComments) {
  Node doc = mustParse(
      "# head of a\n"
      "a: 1 # line of a\n"
      "b:\n"
      "    # head of c\n"
      "    c: 2\n"
      "    # foot of b's map\n"
      "\n"
      "# head of d\n"
      "d: [x, y] # line of d\n"
      "e: # on the key\n"
      "    - i1\n"
      "# foot of the document\n");
  const Node& m = doc.children[0];
  EXPECT_EQ(m.children[0].headComment, "# head of a\n");
  EXPECT_EQ(m.children[1].lineComment, "# line of a");
  const Node& b = m.children[3];
  EXPECT_EQ(b.children[0].headComment, "# head of c\n");
  EXPECT_EQ(b.footComment, "# foot of b's map\n");
  EXPECT_EQ(m.children[4].headComment, "\n# head of d\n");
  EXPECT_EQ(m.children[5].lineComment, "# line of d");
  EXPECT_EQ(m.children[6].lineComment, "# on the key");
  EXPECT_EQ(m.footComment, "# foot of the document\n");

  // Without the option nothing is attached.
  Node plain = mustParse("# c\na: 1 # d\n", ParseOptions{});
  EXPECT_TRUE(plain.children[0].children[0].headComment.empty());
  EXPECT_TRUE(plain.children[0].children[1].lineComment.empty());
}

TEST(YamlComments, HashInsideValuesIsNotAComment) {
  Node doc = mustParse(
      "url: http://x/#frag\n"
      "q: 'a # b'\n"
      "lit: |\n"
      "    # kept text\n"
      "flow: [a#b, \"#c\"]\n");
  const Node& m = doc.children[0];
  for (const Node& n : m.children) {
    EXPECT_TRUE(n.headComment.empty() && n.lineComment.empty() && n.footComment.empty()) << n.value;
  }
  EXPECT_TRUE(m.footComment.empty());
  EXPECT_EQ(m.children[5].value, "# kept text\n");
}

TEST(YamlComments, WriterPutsCommentsWhereTheyWere) {
  const std::string text =
      "# header\n"
      "\n"
      "registry:\n"
      "    # the address\n"
      "    base_url: https://r.example # main\n"
      "    list:\n"
      "        - a # first\n"
      "        - b\n"
      "        # after b\n"
      "    # after list\n"
      "block: | # note\n"
      "    text\n"
      "# the end\n";
  Node doc = mustParse(text);
  EXPECT_EQ(mustEmit(doc), text);
  vr::yaml::EmitOptions noComments;
  noComments.emitComments = false;
  EXPECT_EQ(mustEmit(doc, noComments),
            "registry:\n"
            "    base_url: https://r.example\n"
            "    list:\n"
            "        - a\n"
            "        - b\n"
            "block: |\n"
            "    text\n");
}

// A blank line behind a block scalar separates the comment after it as it does
// behind any other value, so the text is written back exactly, every time; with
// "|+" the blank lines are the value's own.
TEST(YamlComments, BlankLinesBehindBlockScalarsAreKept) {
  const std::string texts[] = {
      "a: |\n    text\n\n# foot\n",
      "a: >-\n    folded\n\n\n# foot\n",
      "a: |\n    text\n\nb: 1\n",
      "a:\n    k: |\n        x\n\n    # head of j\n    j: 2\n",
      "a: |+\n    text\n\n# foot\n",
      "a: &x | # note\n    text\n\n# foot\n",
      "registry:\n    base_url: |-\n        x\n\n    # foot of registry\n",
      "a:\n    b:\n        c: >\n            x\n\n\n        # foot of b\n    # foot of a\n",
  };
  for (const auto& text : texts) {
    std::string once = mustEmit(mustParse(text));
    EXPECT_EQ(once, text);
    EXPECT_EQ(mustEmit(mustParse(once)), once) << text;
  }
}

TEST(YamlComments, CrlfInputIsWrittenWithLineFeeds) {
  Node doc = mustParse("# c\r\na: 1 # d\r\nb:\r\n  - x\r\n");
  std::string out = mustEmit(doc);
  EXPECT_EQ(out, "# c\na: 1 # d\nb:\n    - x\n");
}

// A lone carriage return ends a line as a line feed does, also the line of a
// block scalar's header: the empty lines below it belong to the value, not to
// the comment after it.
TEST(YamlComments, BlockScalarHeaderEndedByACarriageReturn) {
  const std::string texts[] = {
      "a: |+\r\r\r  text\n\n# foot\n",
      "- >+\r\r  x\r\r#\r\r\n",
      "a: |\r\r  text\r# foot\r",
  };
  for (const auto& text : texts) {
    Node doc = mustParse(text);
    Node plain = mustParse(text, ParseOptions{});
    std::string once = mustEmit(doc);
    Node again = mustParse(once);
    ASSERT_FALSE(again.children.empty()) << once;
    EXPECT_TRUE(sameTree(again.children[0], plain.children[0])) << once;
    EXPECT_EQ(mustEmit(again), once) << text;
  }
}

namespace {

// The comment lines a tree holds, in document order, blank lines left out.
void treeComments(const Node& n, std::vector<std::string>& out) {
  auto lines = [&out](const std::string& text) {
    size_t pos = 0;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      if (!line.empty()) out.push_back(line);
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
  };
  lines(n.headComment);
  lines(n.lineComment);
  for (const Node& c : n.children) treeComments(c, out);
  lines(n.footComment);
}

std::vector<std::string> treeComments(const Node& n) {
  std::vector<std::string> out;
  treeComments(n, out);
  return out;
}

std::string valuesOf(const Node& doc) {
  auto j = vr::yaml::toJson(doc);
  EXPECT_TRUE(j.has_value()) << (j ? "" : j.error().message());
  return j ? j->dump() : std::string();
}

}  // namespace

// Every line break libyaml reads (LF, CR, CR LF and YAML 1.1's NEL, LS and
// PS) ends a line for the comment scan as it does for the parser: a block
// scalar of every chomping, with comments on its header and behind it, reads
// with every comment in place, writes, and reads back to the same values.
TEST(YamlComments, BlockScalarsBehindEveryKindOfLineBreak) {
  const std::pair<const char*, std::string> breaks[] = {
      {"LF", "\n"},        {"CR", "\r"},           {"CR LF", "\r\n"},
      {"NEL", "\xc2\x85"}, {"LS", "\xe2\x80\xa8"}, {"PS", "\xe2\x80\xa9"},
  };
  const char* const headers[] = {"|", "|-", "|+", ">", ">-", ">+"};
  // Documents with "H" for the block scalar's header and "B" for a line
  // break, and the comments each holds.
  struct Layout {
    const char* text;
    std::vector<std::string> comments;
  };
  const Layout layouts[] = {
      // A mapping value, empty lines below it, a comment behind it.
      {"a: H # on the header B  one B  two BBB# behind B  B# head of b Bb: 1 # after b B",
       {"# on the header", "# behind", "# head of b", "# after b"}},
      // A sequence item with empty lines above and below its text; the
      // comment behind it less indented than the text.
      {"- H BB   one BB # behind B- x # after x B", {"# behind", "# after x"}},
      // Empty lines between a following item's dash and its compact nested
      // sequence (the blank lines must not end up inside the block).
      {"- H BB  -BBB-B BB  - x # inner BB# end B", {"# inner", "# end"}},
  };
  for (const auto& [breakName, br] : breaks) {
    for (const char* header : headers) {
      for (const Layout& layout : layouts) {
        std::string text;
        for (const char* c = layout.text; *c != '\0'; ++c) {
          if (*c == 'H')
            text += header;
          else if (*c == 'B')
            text += br;
          else
            text += *c;
        }
        SCOPED_TRACE(testing::Message() << breakName << ", " << header << ": " << testing::PrintToString(text));
        std::string values = valuesOf(mustParse(text, ParseOptions{}));
        Node doc = mustParse(text);
        EXPECT_EQ(valuesOf(doc), values);
        EXPECT_EQ(treeComments(doc), layout.comments);
        std::string once = mustEmit(doc);
        Node again = mustParse(once);
        EXPECT_EQ(valuesOf(again), values) << once;
        EXPECT_EQ(treeComments(again), layout.comments) << once;
        EXPECT_EQ(mustEmit(again), once);
      }
    }
  }
}

// Blank lines that the source had after some other text (an item's dash, a
// key) but that the writer puts right below a block scalar keeping its
// trailing lines would be read back as part of that scalar: they are left
// out there.
TEST(YamlComments, NoBlankLineIsWrittenIntoAKeptBlock) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"- |+\n  a\n\n-\n\n  - b\n", "- |+\n    a\n\n- - b\n"},
      {"a: |+\n  x\n\nk:\n\n  v\n", "a: |+\n    x\n\nk: v\n"},
      {"- >+\n  a\n\n-\n\n  # c\n\n  k: v\n", "- >+\n    a\n\n# c\n\n- k: v\n"},
      // Below other blocks blank lines are kept.
      {"- |\n  a\n-\n\n  - b\n", "- |\n    a\n\n- - b\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string values = valuesOf(mustParse(c.text, ParseOptions{}));
    std::string once = mustEmit(mustParse(c.text));
    EXPECT_EQ(once, c.written);
    Node again = mustParse(once);
    EXPECT_EQ(valuesOf(again), values) << once;
    EXPECT_EQ(mustEmit(again), once);
  }
}

// A comment on a block scalar's header may follow a tab and hold "|", ">" or
// "+": the chomping is read from the indicators alone.
TEST(YamlComments, BlockScalarHeaderCommentAfterATab) {
  Node clip = mustParse("a: |\t# x >+\n    x\n\nb: 1\n");
  EXPECT_EQ(clip.children[0].children[2].headComment, "\n");
  EXPECT_EQ(mustEmit(clip), "a: | # x >+\n    x\n\nb: 1\n");
  Node keep = mustParse("a: |+\t# x |\n    x\n\n\nb: 1\n");
  EXPECT_EQ(keep.children[0].children[1].value, "x\n\n\n");
  EXPECT_EQ(keep.children[0].children[2].headComment, "");
  EXPECT_EQ(mustEmit(keep), "a: |+ # x |\n    x\n\n\nb: 1\n");
  Node verbatim = mustParse("a: !<x> |+ # y\n    x\n\nb: 1\n");
  EXPECT_EQ(verbatim.children[0].children[2].headComment, "");
}

// A comment given a line break of any kind (by the program, or read from a
// comments-only file) is written on one line: what follows the break is not
// read back as content.
TEST(YamlComments, CommentsHoldingLineBreaksStayOnTheirLine) {
  const std::string breaks[] = {"\n", "\r", "\r\n", "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"};
  for (const std::string& br : breaks) {
    SCOPED_TRACE(testing::PrintToString(br));
    Node doc = mustParse("a: 1\nb: 2\n");
    Node& m = doc.children[0];
    m.children[1].lineComment = "# one" + br + "c: 3";
    m.children[2].headComment = "# two" + br + "d: 4\n";
    std::string once = mustEmit(doc);
    Node again = mustParse(once);
    EXPECT_EQ(valuesOf(again), "{\"a\":1,\"b\":2}") << once;
    std::string comments;
    for (const std::string& c : treeComments(again)) comments += c + "|";
    EXPECT_NE(comments.find("c: 3"), std::string::npos) << once;
    EXPECT_NE(comments.find("d: 4"), std::string::npos) << once;
    EXPECT_EQ(mustEmit(again), once);
  }
}

TEST(YamlComments, CommentsOnlyDocument) {
  Node doc = mustParse("# one\n\n  # two\n");
  EXPECT_TRUE(doc.children.empty());
  EXPECT_EQ(mustEmit(doc), "# one\n\n# two\n");
}

TEST(YamlComments, SetValuesKeepTheirNeighboursComments) {
  // What the config editor does: change one value in place, append a key.
  Node doc = mustParse(
      "registry:\n"
      "    base_url: \"https://old.example\" # main\n"
      "    # keep me\n"
      "    other: x\n");
  Node& reg = doc.children[0].children[1];
  Node& url = reg.children[1];
  url.value = "true";
  url.tag = "!!str";
  Node key;
  key.tag = "!!str";
  key.value = "auth_base_url";
  Node val = key;
  val.value = "123";
  reg.children.push_back(key);
  reg.children.push_back(val);
  EXPECT_EQ(mustEmit(doc),
            "registry:\n"
            "    base_url: \"true\" # main\n"
            "    # keep me\n"
            "    other: x\n"
            "    auth_base_url: '123'\n");
}

TEST(YamlComments, ConfigCorpusRoundTrips) {
  for (const char* text : kCorpus) {
    SCOPED_TRACE(text);
    Node first = mustParse(text);
    std::string out = mustEmit(first);
    EXPECT_EQ(out.find('\r'), std::string::npos);
    EXPECT_TRUE(keepsComments(text, out));
    Node second = mustParse(out);
    EXPECT_TRUE(sameTree(first, second)) << out;
    // Writing what was read back changes nothing any more.
    EXPECT_EQ(mustEmit(second), out);
    // Values are the same as without comments.
    auto a = vr::yaml::toJson(mustParse(text, ParseOptions{}));
    auto b = vr::yaml::toJson(second);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->dump(), b->dump());
  }
}
