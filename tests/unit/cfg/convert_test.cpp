/*
 * Tests the converters that turn one parsed YAML value node into a setting: an optional yes/no,
 * text, a list, or a merged mapping. Key folding and bool detection are tested here too. Each case
 * parses "v: <text>" through Value, then passes the value node together with the key name "k",
 * which every error message starts with. listValue also gets an Anchors built from the whole
 * document, so that aliases inside items resolve to their anchored text.
 */
#include <gtest/gtest.h>

#include "cfg/convert.hpp"

namespace vr::cfg {
namespace {

// The value node of "v: <text>".
struct Value {
  // Owns the parsed tree, and node points into it, so node is only usable while this Value lives.
  yaml::Node doc;
  // Stays null when parsing fails or the document is empty, and the converters then see a null
  // node.
  const yaml::Node* node = nullptr;
  explicit Value(const std::string& text) {
    auto parsed = yaml::parse("v: " + text + "\n");
    EXPECT_TRUE(parsed.has_value()) << text;
    if (parsed) doc = std::move(*parsed);
    // A mapping's children alternate key and value nodes. Index 0 is the key "v" and index 1 is
    // its value, the same layout that later tests index as 3 and 5.
    if (!doc.children.empty()) node = &doc.children.front().children.at(1);
  }
};

// Accepted values are the core words in any of the listed casings, and the quoted texts t, F, 1,
// 0, True and the empty string. Numbers count too, true when nonzero and false for every zero form
// such as -0, 0o0 and 0.0. Null forms mean absent, and other words, collections or padded text
// such as 'TRUE ' are errors.
TEST(YesNoValue, ReadsBooleansWordsAndNumbers) {
  struct Case {
    std::string text;
    std::optional<bool> want;  // nullopt: absent
    bool error = false;
  };
  const std::vector<Case> cases = {
      {"true", true},       {"FALSE", false},      {"'t'", true},          {"\"F\"", false},
      {"'1'", true},        {"'0'", false},        {"''", false},          {"\"True\"", true},
      {"7", true},          {"0", false},          {"-0", false},          {"0o0", false},
      {"0x10", true},       {"0.0", false},        {"1e-9", true},         {".inf", true},
      {"~", std::nullopt},  {"", std::nullopt},    {"null", std::nullopt}, {"!!bool true", true},
      {"yes", {}, true},    {"on", {}, true},      {"'maybe'", {}, true},  {"[true]", {}, true},
      {"{a: 1}", {}, true}, {"'TRUE '", {}, true},
  };
  for (const auto& c : cases) {
    Value v(c.text);
    auto got = yesNoValue(v.node, "k");
    if (c.error) {
      EXPECT_FALSE(got.has_value()) << c.text;
      continue;
    }
    // The text after << is only evaluated when the assertion fails, so error() is read only when
    // got holds an error.
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // A null node stands for a missing key, which gives an empty optional rather than an error.
  EXPECT_EQ(*yesNoValue(nullptr, "k"), std::nullopt);
}

// Scalars come back exactly as written, with no number or bool rewriting (0x1F, 1.50 and True stay
// as they are). Null gives an empty optional, and collections fail with the key and the kind
// found.
TEST(TextValue, KeepsScalarsAsWritten) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"abc", "abc", ""},
      {"'quoted # not a comment'", "quoted # not a comment", ""},
      {"0x1F", "0x1F", ""},
      {"1.50", "1.50", ""},
      {"True", "True", ""},
      {"''", "", ""},
      {"~", std::nullopt, ""},
      {"[a]", std::nullopt, "k: expected a text value, got a sequence"},
      {"{a: b}", std::nullopt, "k: expected a text value, got a mapping"},
  };
  for (const auto& c : cases) {
    Value v(c.text);
    auto got = textValue(v.node, "k");
    if (!c.err.empty()) {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error().message(), c.err);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// Text is split on every comma without trimming, so 'a, b,' gives "a", " b" and "". Empty text,
// null and [] give an empty list. Other scalars become a one-item list, and sequence items are
// converted one by one, with a null item becoming "".
TEST(ListValue, SplitsTextAndWrapsOtherScalars) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"a,b", {"a", "b"}, ""},
      {"'a, b,'", {"a", " b", ""}, ""},
      {"''", {}, ""},
      {"~", {}, ""},
      {"single", {"single"}, ""},
      {"12", {"12"}, ""},
      {"false", {"false"}, ""},
      {"[x, 1, ~, 'y,z']", {"x", "1", "", "y,z"}, ""},
      {"[]", {}, ""},
      {"{a: b}", {}, "k: expected a list, got a mapping"},
      {"[a, {b: c}]", {}, "k[1]: expected a text value, got a mapping"},
  };
  for (const auto& c : cases) {
    Value v(c.text);
    // Anchors is built from v.doc, the same tree v.node points into.
    auto got = listValue(v.node, "k", Anchors(v.doc));
    if (!c.err.empty()) {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error().message(), c.err);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// The alias *x is replaced by the anchored scalar "one" before the item is converted.
TEST(ListValue, FollowsAliasesOfItems) {
  auto doc = yaml::parse("a: &x one\nv: [*x, two]\n");
  ASSERT_TRUE(doc.has_value());
  Anchors anchors(*doc);
  // Child 3 is the value of the second key, v, because child 0 is key a, child 1 its value and
  // child 2 key v.
  auto got = listValue(&doc->children.front().children.at(3), "k", anchors);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (std::vector<std::string>{"one", "two"}));
}

// Counts only as a bool when plain, unquoted and in one of three casings, or when tagged !!bool,
// even with a quoted value. A !!str tag, quotes, numbers, yes/no words and collections do not
// count.
TEST(IsYamlBool, OnlyTheCoreWordsOrTheTag) {
  for (const char* yes : {"true", "True", "TRUE", "false", "False", "FALSE", "!!bool true", "!!bool 'false'"})
    EXPECT_TRUE(isYamlBool(*Value(yes).node)) << yes;
  for (const char* no : {"'true'", "\"false\"", "1", "0", "yes", "no", "on", "tRue", "~", "[true]", "!!str true"})
    EXPECT_FALSE(isYamlBool(*Value(no).node)) << no;
}

// Lower-cases with Unicode rules rather than ASCII only, so "É" becomes "é", while bytes that do
// not decode are copied unchanged.
TEST(FoldKey, LowerCasesLikeGo) {
  EXPECT_EQ(foldKey("BASE_URL"), "base_url");
  EXPECT_EQ(foldKey("Skip_IDs"), "skip_ids");
  EXPECT_EQ(foldKey("lin\u212A"), "link");  // KELVIN SIGN folds to k
  EXPECT_EQ(foldKey("MODÉ"), "modé");
  EXPECT_EQ(foldKey("a\xff"), "a\xff");  // bytes that are not UTF-8 stay
}

// m[1] is the mapping, m[3] the null and m[5] the scalar "text".
TEST(MappingValue, LastNonNullDecides) {
  auto doc = yaml::parse("a: {x: 1}\nb: ~\nc: text\n");
  ASSERT_TRUE(doc.has_value());
  const auto& m = doc->children.front().children;
  // The null node is skipped, leaving the single map from a.
  auto merged = mappingValue({&m[1], &m[3]}, "k");
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(merged->maps.size(), 1u);
  auto absent = mappingValue({&m[3]}, "k");
  ASSERT_TRUE(absent.has_value());
  EXPECT_TRUE(absent->maps.empty());
  // A scalar among the nodes fails the whole merge, even after a valid mapping.
  auto scalar = mappingValue({&m[1], &m[5]}, "k");
  ASSERT_FALSE(scalar.has_value());
  EXPECT_EQ(scalar.error().message(), "k: expected a mapping, got a scalar");
}

}  // namespace
}  // namespace vr::cfg
