// Damaged and odd YAML: whatever reads must write back to text that reads as
// the same tree; whatever does not read fails with an error, never a crash.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tree_compare.hpp"
#include "yaml/node.hpp"

namespace {

// Seven starting texts cover block and flow collections, anchors and aliases, tags, complex keys,
// block scalars and comments in head, line and foot places, so that mutations start from many
// different constructs.
const char* const kSeeds[] = {
    "# config\nregistry:\n    base_url: https://r.example # main\n    auth: \"x\"\n"
    "local:\n    skills:\n        mode: claude\n        skip_ids: [a, 'b']\n        list:\n"
    "            - x\n            - y: 1\n              z: [1, {q: r}]\n    # foot\n",
    "- &a one\n- *a\n- ? complex\n  : key\n- !!str 12\n- !custom {k: v}\n- |\n  lit\n- >-\n  fold\n",
    "a: 'single'\nb: \"dq\\n\"\nc: ~\nd: 1.5\ne: -.inf\nf: 0o17\ng: true\nh:\n  - - deep\n    - er\n",
    "? [x, y]\n: flow key\nplain key with spaces: v\n\"quoted key\": v2\n*x : v3\n",
    "# top\n\nregistry:\n    # addr\n    base_url: https://r # main\n    list:\n        - a # first\n",
    "        - b\n        # after b\n    # after list\nblock: | # note\n    text\n# end\n",
    "a:\n  b:\n    c: 1\n    # foot c\n  # foot b\n# foot a\nd: [x, # in\n  y]\n",
};

// Fragments that mutate splices in: indicators, whitespace and line-break forms, tags, anchors,
// document markers, multi-byte sequences and a few whole entries.
const std::vector<std::string> kPieces = {
    ":",         ": ", "#", " #",    "- ",    "-",  "\n", "  ",           "    ",     "'",    "\"",   "[",    "]",
    "{",         "}",  ",", "&a ",   "*a",    "|",  ">",  "|-",           "\t",       "\r\n", "?",    "? ",   "!!str ",
    "!x ",       "%",  "@", "---\n", "...\n", "\\", "é",  "\xe2\x80\xa8", "\xc2\x85", "0x1",  "true", "null", "k: v\n",
    "\n  - i\n",
};

// Applies one to three random edits, each at a position from 0 to s.size(): insert a piece, erase
// up to four bytes, copy the line around the position elsewhere, or overwrite one byte; the result
// depends only on the state of rng.
std::string mutate(std::string s, std::mt19937& rng) {
  int edits = 1 + static_cast<int>(rng() % 3);
  for (int e = 0; e < edits; ++e) {
    size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 4) {
      case 0:
        s.insert(pos, kPieces[rng() % kPieces.size()]);
        break;
      case 1:
        // erase clamps the count at the end of the string, so an erase near the end just shortens
        // it.
        if (pos < s.size()) s.erase(pos, 1 + rng() % 4);
        break;
      case 2: {
        // Repeat a line elsewhere.
        size_t a = s.rfind('\n', pos);
        a = a == std::string::npos ? 0 : a + 1;
        size_t b = s.find('\n', pos);
        // The copied line runs from after the previous newline through its own newline; if pos
        // sits on a newline, both searches find that same newline, e.g. pos 5 in "ab\ncd\n" gives
        // a = 6 and length 5 - 6 + 1 = 0, so nothing is copied.
        std::string line = s.substr(a, b == std::string::npos ? std::string::npos : b - a + 1);
        s.insert(rng() % (s.size() + 1), line);
        break;
      }
      default:
        // Only the piece's first byte is written, so a multi-byte piece leaves a single byte of
        // its sequence behind.
        if (pos < s.size()) s[pos] = kPieces[rng() % kPieces.size()][0];
        break;
    }
  }
  return s;
}

// Every comment line held anywhere in the tree.
void commentLines(const vr::yaml::Node& n, std::vector<std::string>& out) {
  // Each of the three comment fields is split at newlines; empty pieces from blank lines or a
  // trailing newline are dropped, since find of an empty string would match any output.
  for (const std::string* c : {&n.headComment, &n.lineComment, &n.footComment}) {
    size_t pos = 0;
    while (pos < c->size()) {
      size_t nl = c->find('\n', pos);
      std::string line = c->substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      if (!line.empty()) out.push_back(line);
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
  }
  // Keys and values are both children, so the recursion collects comments attached to either.
  for (const auto& child : n.children) commentLines(child, out);
}

}  // namespace

TEST(YamlMutation, WhatReadsWritesBackToTheSameTree) {
  // A fixed seed makes every run mutate the same texts, so a failure printed with its input can be
  // reproduced.
  std::mt19937 rng(7);
  int readable = 0;
  int failures = 0;
  // Stops after five failures so that one bug does not produce thousands of similar reports.
  for (int i = 0; i < 4000 && failures < 5; ++i) {
    std::string text = mutate(kSeeds[static_cast<size_t>(i) % std::size(kSeeds)], rng);
    vr::yaml::ParseOptions opts;
    // Seeds cycle with period 7 and the comment flag with period 2, so within 14 iterations each
    // seed is tried with and without comments.
    opts.keepComments = i % 2 == 0;
    auto doc = vr::yaml::parse(text, opts);
    // A rejected text only needs a nonempty message; it counts as neither readable nor a failure.
    if (!doc) {
      EXPECT_FALSE(doc.error().message().empty());
      continue;
    }
    ++readable;
    auto out = vr::yaml::emit(*doc);
    if (!out) {
      ++failures;
      ADD_FAILURE() << "emit failed: " << out.error().message() << "\ninput:\n" << text;
      continue;
    }
    // Every non-empty comment line read from the input must appear verbatim somewhere in the
    // output; where it lands is not checked here.
    if (opts.keepComments) {
      std::vector<std::string> comments;
      commentLines(*doc, comments);
      for (const std::string& c : comments) {
        EXPECT_NE(out->find(c), std::string::npos) << "comment " << c << " lost\ninput:\n" << text;
      }
    }
    // The output is reread with the same options, so comments are kept the second time exactly
    // when they were kept the first.
    auto again = vr::yaml::parse(*out, opts);
    if (!again) {
      ++failures;
      ADD_FAILURE() << "output does not read: " << again.error().message() << "\ninput:\n"
                    << text << "\noutput:\n"
                    << *out;
      continue;
    }
    // The comparison starts at the root path "$"; its result tests as false on a mismatch and
    // carries a message naming it.
    auto same = yamltest::sameTree(*doc, *again, "$", yamltest::Lenient::Fallbacks);
    if (!same) {
      ++failures;
      ADD_FAILURE() << same.message() << "\ninput:\n" << text << "\noutput:\n" << *out;
    }
    // A second round changes nothing: comments found their final place.
    auto out2 = vr::yaml::emit(*again);
    // Emitting the reread tree must reproduce the first output byte for byte.
    if (out2 && *out2 != *out) {
      ++failures;
      ADD_FAILURE() << "second write differs\ninput:\n" << text << "\noutput:\n" << *out << "\nsecond:\n" << *out2;
    }
    auto j1 = vr::yaml::toJson(*doc);
    auto j2 = vr::yaml::toJson(*again);
    // Conversion to JSON must succeed or fail for both trees alike; values are compared through
    // their dumped text.
    EXPECT_EQ(j1.has_value(), j2.has_value());
    if (j1 && j2 && j1->dump() != j2->dump()) {
      ++failures;
      ADD_FAILURE() << "values differ\ninput:\n" << text << "\noutput:\n" << *out;
    }
  }
  // The mutations leave enough readable documents for the property to mean something.
  EXPECT_GT(readable, 500);
}

TEST(YamlMutation, OddDocumentsWriteBackToTheSameTree) {
  // Empty keys and values with anchors, tags without text, keys that are
  // collections, lone indicators: found by fuzzing.
  const char* const cases[] = {
      "- &a : *a\n",
      "{a: [b, {c: d}], e: &x , *x : }\n",
      "k: !t [1, 2.5, \"q\", ! ]\n",
      "{? &x : v, g: *x}\n",
      "{? : v}\n",
      "?\n: v\n",
      "? - a\n  - b\n: seq key\n? {k: v}\n: flow key\n",
      "- !a\n- !!null\n- &n\n- x\n",
      "a: >-\nb: |\nc: >\n\n  after blank\n",
      "-: dash\n?: q\n::: colon\n{-: v}: w\n",
      "[-, a:b, 'c']\n",
      "lit: |\n  trailing tab\t\n  x\n",
      "--- \n",
      "---\n... \n",
      "k: ... fold\n",
  };
  // These are all valid documents, so each is asserted to read and to write; both reads use
  // default options.
  for (const char* text : cases) {
    auto doc = vr::yaml::parse(text);
    ASSERT_TRUE(doc.has_value()) << text << doc.error().message();
    auto out = vr::yaml::emit(*doc);
    ASSERT_TRUE(out.has_value()) << text << out.error().message();
    auto again = vr::yaml::parse(*out);
    ASSERT_TRUE(again.has_value()) << text << "\noutput:\n" << *out << again.error().message();
    // sameTree runs with its default strictness here, without the Fallbacks leniency of the random
    // test.
    EXPECT_TRUE(yamltest::sameTree(*doc, *again)) << text << "\noutput:\n" << *out;
    auto j1 = vr::yaml::toJson(*doc);
    auto j2 = vr::yaml::toJson(*again);
    ASSERT_EQ(j1.has_value(), j2.has_value()) << text;
    if (j1) {
      EXPECT_EQ(j1->dump(), j2->dump()) << text << "\noutput:\n" << *out;
    }
  }
}
