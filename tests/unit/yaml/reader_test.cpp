// Reading YAML text into the node tree, scalar typing, and conversion to JSON.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "yaml/node.hpp"

using vr::yaml::Kind;
using vr::yaml::Node;
using vr::yaml::ParseOptions;
using vr::yaml::ScalarType;
using vr::yaml::Style;
using Json = nlohmann::ordered_json;

namespace {

// Parses and records a failure without stopping the test; on error it returns a default Node so
// the caller still gets a value.
Node mustParse(std::string_view text, const ParseOptions& opts = {}) {
  auto r = vr::yaml::parse(text, opts);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? *r : Node{};
}

// Parses, then converts to JSON, recording either failure; a failed conversion yields a null Json.
Json mustJson(std::string_view text) {
  Node doc = mustParse(text);
  auto j = vr::yaml::toJson(doc);
  EXPECT_TRUE(j.has_value()) << (j ? "" : j.error().message());
  return j ? *j : Json();
}

// Expects parsing to fail and returns its message, or an empty string if the text was accepted, so
// a caller's find on the result fails as well.
std::string parseError(std::string_view text, const ParseOptions& opts = {}) {
  auto r = vr::yaml::parse(text, opts);
  EXPECT_FALSE(r.has_value()) << "parsed without error: " << text;
  return r ? std::string() : r.error().message();
}

}  // namespace

TEST(YamlRead, TreeKeepsKindsStylesTagsAnchorsAndPositions) {
  Node doc = mustParse(
      "plain: a\n"
      "single: 'b'\n"
      "double: \"c\"\n"
      "literal: |\n  l1\n  l2\n"
      "folded: >-\n  f1\n  f2\n"
      "flow: [1, {x: y}]\n"
      "block:\n  - &anc !!str 5\n  - *anc\n"
      "custom: !thing v\n");
  // The parse result is a Document node whose one child is the root collection.
  ASSERT_EQ(doc.kind, Kind::Document);
  ASSERT_EQ(doc.children.size(), 1u);
  const Node& m = doc.children[0];
  ASSERT_EQ(m.kind, Kind::Mapping);
  EXPECT_EQ(m.style, Style::Default);
  // Mapping children alternate key and value, so eight entries give 16 children: even indexes are
  // keys, odd ones values, e.g. children[3] is the value of "single".
  ASSERT_EQ(m.children.size(), 16u);
  EXPECT_EQ(m.children[0].value, "plain");
  EXPECT_EQ(m.children[1].style, Style::Default);
  EXPECT_EQ(m.children[3].style, Style::SingleQuoted);
  EXPECT_EQ(m.children[3].value, "b");
  EXPECT_EQ(m.children[5].style, Style::DoubleQuoted);
  EXPECT_EQ(m.children[7].style, Style::Literal);
  // The literal keeps its line breaks and one final newline, while the folded ">-" joins its lines
  // with a space and strips the final newline.
  EXPECT_EQ(m.children[7].value, "l1\nl2\n");
  EXPECT_EQ(m.children[9].style, Style::Folded);
  EXPECT_EQ(m.children[9].value, "f1 f2");
  const Node& flow = m.children[11];
  EXPECT_EQ(flow.kind, Kind::Sequence);
  EXPECT_EQ(flow.style, Style::Flow);
  ASSERT_EQ(flow.children.size(), 2u);
  EXPECT_EQ(flow.children[1].kind, Kind::Mapping);
  EXPECT_EQ(flow.children[1].style, Style::Flow);
  const Node& block = m.children[13];
  EXPECT_EQ(block.kind, Kind::Sequence);
  EXPECT_EQ(block.style, Style::Default);
  EXPECT_EQ(block.children[0].anchor, "anc");
  EXPECT_EQ(block.children[0].tag, "!!str");
  // An alias node holds the anchor name in value, without the asterisk.
  EXPECT_EQ(block.children[1].kind, Kind::Alias);
  EXPECT_EQ(block.children[1].value, "anc");
  EXPECT_EQ(m.children[15].tag, "!thing");
  // A plain scalar written without a tag keeps an empty tag rather than a resolved one.
  EXPECT_TRUE(m.children[1].tag.empty());

  // Positions: line and column 0-based, offset in bytes.
  const Node& single = m.children[3];
  // "plain: a\n" takes 9 bytes and "single: " 8, so the quoted scalar starts at offset 17;
  // end.offset 20 lies just past the closing quote, so the span includes the quotes and its end is
  // exclusive.
  EXPECT_EQ(single.start.line, 1u);
  EXPECT_EQ(single.start.column, 8u);
  EXPECT_EQ(single.start.offset, 17u);
  EXPECT_EQ(single.end.offset, 20u);
}

TEST(YamlRead, OffsetsAreBytesEvenAfterNonAsciiText) {
  std::string text = "k\xc3\xa9y: v\xe2\x82\xac\nnext: 'x'\n";
  Node doc = mustParse(text);
  const Node& m = doc.children[0];
  const Node& v = m.children[1];
  // The key holds one multi-byte character, so the value's column counts characters while its byte
  // offset runs further; slicing the text with the offsets must still give the value's exact
  // bytes.
  EXPECT_EQ(v.start.column, 5u);  // characters
  EXPECT_EQ(text.substr(v.start.offset, v.end.offset - v.start.offset), "v\xe2\x82\xac");
  const Node& x = m.children[3];
  // A quoted scalar's span includes its quotes.
  EXPECT_EQ(text.substr(x.start.offset, x.end.offset - x.start.offset), "'x'");
}

TEST(YamlRead, OnlyTheFirstDocumentIsRead) {
  // Content after a "---" marker is ignored; only the first document goes into the tree.
  Json j = mustJson("a: 1\n---\nb: 2\n");
  EXPECT_EQ(j, Json::parse(R"({"a":1})"));
  // A broken later document is never looked at.
  EXPECT_EQ(mustJson("a: 1\n---\nb: [\n"), Json::parse(R"({"a":1})"));
  // A broken first document is an error even when another follows.
  EXPECT_FALSE(vr::yaml::parse("a: [\n---\nb: 2\n").has_value());
}

TEST(YamlRead, EmptyOrCommentOnlyInputHasNoContent) {
  // Each of these inputs gives a Document with no children, which converts to JSON null.
  for (std::string_view text : {"", "# only a comment\n", "\n\n  # indented\n\n", "\xef\xbb\xbf"}) {
    Node doc = mustParse(text);
    EXPECT_EQ(doc.kind, Kind::Document);
    EXPECT_TRUE(doc.children.empty()) << text;
    EXPECT_EQ(*vr::yaml::toJson(doc), Json(nullptr));
  }
}

TEST(YamlRead, ErrorsCarryTheProblemAndPosition) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"a: 1\nb: 2\na: 3\n", "mapping key \"a\" already defined at line 1"},
      {"top:\n  x: 1\n  y: 2\n  x: 3\n", "mapping key \"x\" already defined at line 2"},
      {"a: b: c\n", "mapping values are not allowed in this context at line 1, column 5"},
      {"a: [1, 2\n", "line 2"},
      {"a: *nope\n", "unknown anchor \"nope\""},
      {"a:\n\t- b\n", "line 2"},
      {"a: \"x\xff\"\n", "invalid"},
      {std::string("a: b\0c\n", 7), "control characters are not allowed"},
      {"\xff\xfe"
       "a\0:\0",
       "invalid"},
  };
  for (const Case& c : cases) {
    std::string msg = parseError(c.text);
    EXPECT_NE(msg.find(c.expected), std::string::npos) << "text: " << c.text << "\nmessage: " << msg;
  }
}

TEST(YamlRead, RepeatedKeysAreFoundInLargeMappings) {
  // Small mappings and large ones look for repeats differently; both report
  // the line of the first occurrence, whichever of the keys comes back.
  for (int keys : {15, 16, 17, 40, 300}) {
    for (int repeated : {0, 14, keys - 1}) {
      std::string text;
      for (int i = 0; i < keys; ++i) text += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
      // A flow-sequence key is mixed in so the lookup must cope with a non-scalar key; the text
      // must still read before the repeat is appended.
      text += "[complex]: key\n";
      EXPECT_TRUE(vr::yaml::parse(text).has_value()) << keys;
      text += "k" + std::to_string(repeated) + ": again\n";
      std::string want =
          "mapping key \"k" + std::to_string(repeated) + "\" already defined at line " + std::to_string(repeated + 1);
      EXPECT_NE(parseError(text).find(want), std::string::npos) << keys << " keys: " << parseError(text);
    }
  }
}

TEST(YamlRead, InvalidUtf8ErrorNamesLineAndColumn) {
  // "bad: " fills columns 1 to 5, so the 0xc3 byte is at column 6 and the byte that breaks the
  // sequence at column 7.
  std::string msg = parseError("ok: 1\nbad: \xc3\x28\n");
  // The byte named is the one that breaks the sequence: the "(" after 0xc3.
  EXPECT_NE(msg.find("(byte 0x28) at line 2, column 7"), std::string::npos) << msg;
}

// Errors found while decoding the text count lines as libyaml does for the
// errors it places itself: at every kind of line break.
TEST(YamlRead, ErrorLinesCountEveryKindOfLineBreak) {
  for (std::string br : {"\n", "\r", "\r\n", "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"}) {
    SCOPED_TRACE(testing::PrintToString(br));
    std::string decoding = parseError("ok: 1" + br + "bad: \xc3\x28\n");
    EXPECT_NE(decoding.find("(byte 0x28) at line 2, column 7"), std::string::npos) << decoding;
    std::string parsing = parseError("ok: 1" + br + "a: b: c\n");
    EXPECT_NE(parsing.find("at line 2, column 5"), std::string::npos) << parsing;
  }
}

TEST(YamlRead, NastyInputsFailCleanly) {
  // A directive holding an invalid byte (hangs some other parsers).
  EXPECT_FALSE(vr::yaml::parse("%\xff\n---").has_value());
  // A document marker followed directly by an invalid byte must fail as well.
  EXPECT_FALSE(vr::yaml::parse("---\xff").has_value());
  // Deep nesting stops at the limit instead of exhausting the stack.
  std::string deep(100000, '[');
  std::string msg = parseError(deep);
  EXPECT_NE(msg.find("nesting deeper than 256 levels"), std::string::npos) << msg;
  std::string deepBlock;
  // Line i is indented i spaces, so 300 lines nest 300 block mappings, past the 256 limit.
  for (int i = 0; i < 300; ++i) deepBlock += std::string(static_cast<size_t>(i), ' ') + "k:\n";
  EXPECT_NE(parseError(deepBlock).find("nesting deeper"), std::string::npos);
  ParseOptions shallow;
  shallow.maxDepth = 3;
  // With maxDepth 3, three nested flow sequences read and four fail.
  EXPECT_TRUE(vr::yaml::parse("[[[1]]]", shallow).has_value());
  EXPECT_FALSE(vr::yaml::parse("[[[[1]]]]", shallow).has_value());
  // Stray NUL bytes and odd tab placement.
  EXPECT_FALSE(vr::yaml::parse(std::string("\0", 1)).has_value());
  // The tab-indented "c" line must fail, since tabs cannot indent block structure.
  EXPECT_FALSE(vr::yaml::parse(std::string("a:\n  b: 1\n\tc: 2\n")).has_value());
  // Tabs inside values and after the colon are fine.
  EXPECT_EQ(mustJson("a:\tb\tc\n"), Json::parse(R"({"a":"b\tc"})"));
}

TEST(YamlRead, AliasBombStopsAtTheExpansionLimit) {
  // Ten levels, each with ten aliases of the one before, so "j" stands for 10^10 scalars while the
  // text stays under a kilobyte.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char prev = 'a';
  for (char c = 'b'; c <= 'j'; ++c) {
    // fmt::arg names the previous anchor once so it can fill all ten alias slots.
    bomb += fmt::format("{}: &{} [*{p}, *{p}, *{p}, *{p}, *{p}, *{p}, *{p}, *{p}, *{p}, *{p}]\n", c, c,
                        fmt::arg("p", prev));
    prev = c;
  }
  // Without the reader's byte bound, so that the node count of the
  // conversion is what stops it.
  ParseOptions unbounded;
  unbounded.maxAliasBytes = SIZE_MAX;
  Node doc = mustParse(bomb, unbounded);
  auto j = vr::yaml::toJson(doc);
  ASSERT_FALSE(j.has_value());
  // The conversion stops at 100000 expanded nodes, long before reaching 10^10.
  EXPECT_NE(j.error().message().find("alias expansion exceeds the limit of 100000"), std::string::npos);
  // Small documents with aliases expand.
  EXPECT_EQ(mustJson("base: &b {x: 1}\nother: *b\nlist: [&s str, *s]\n"),
            Json::parse(R"({"base":{"x":1},"other":{"x":1},"list":["str","str"]})"));
  // An anchor cannot be used inside its own node.
  EXPECT_FALSE(vr::yaml::parse("a: &r [*r]\n").has_value());
}

// What aliases stand for is counted while reading: each scalar its text plus
// one, each collection its contents plus one, summed over every alias; the sum
// may exceed the text's own size by maxAliasBytes.
TEST(YamlRead, AliasesThatStandForTooMuchTextAreRefusedWhileReading) {
  struct Case {
    std::string name, text;
    size_t allowance;
    std::string error;  // empty: reads
  };
  // Builds n comma-separated references, e.g. refs(3, "a") gives "*a, *a, *a".
  auto refs = [](int n, std::string_view name) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? ", *" : "*") + std::string(name);
    return out;
  };
  // 55 bytes; a 20-byte scalar counts 21, six aliases 126.
  const std::string flat = "a: &a " + std::string(20, 'x') + "\nb: [" + refs(6, "a") + "]\n";
  // 61 bytes; a counts 11 + 11 + 1 = 23, b 2 + 23 + 1 = 26: *a and three *b count 101.
  const std::string nested = "a: &a [xxxxxxxxxx, yyyyyyyyyy]\nb: &b {k: *a}\nc: [*b, *b, *b]\n";
  // The allowance is the desired limit minus the text size. For flat, six aliases at 21 each reach
  // 126, so the sixth alias, at column 25 after "b: [", crosses a limit of 125; for nested, *a and
  // three *b sum to 101, and the third *b, at column 13, crosses 100.
  const Case cases[] = {
      {"just within", flat, 126 - flat.size(), ""},
      {"one byte over", flat, 125 - flat.size(), "alias expansion exceeds the limit of 125 bytes at line 2, column 25"},
      {"collections through collections", nested, 101 - nested.size(), ""},
      {"collections one byte over", nested, 100 - nested.size(),
       "alias expansion exceeds the limit of 100 bytes at line 3, column 13"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParseOptions opts;
    opts.maxAliasBytes = c.allowance;
    auto doc = vr::yaml::parse(c.text, opts);
    if (c.error.empty()) {
      EXPECT_TRUE(doc.has_value()) << doc.error().message();
    } else {
      // The message must match exactly, including the position of the alias that crossed the
      // limit.
      ASSERT_FALSE(doc.has_value());
      EXPECT_EQ(doc.error().message(), c.error);
    }
  }

  // With the default allowance of 1 MiB: a 10 KB text referenced 99000 times
  // (1 GB expanded) stops early, and so does a bomb that doubles per level
  // far past what a size can count.
  std::string wide = "t: &t " + std::string(10240, 'x') + "\nrefs: [" + refs(99000, "t") + "]\n";
  auto doc = vr::yaml::parse(wide);
  ASSERT_FALSE(doc.has_value());
  // Each alias counts 10240 + 1, so alias number limit / 10241 + 1 is the first past the limit;
  // "refs: [" takes 7 characters and each further ", *t" 4, so alias n starts at column 8 + 4 * (n
  // - 1).
  const size_t limit = wide.size() + (1 << 20);
  const size_t over = limit / 10241 + 1;  // the first alias past the limit, counting from 1
  EXPECT_EQ(doc.error().message(), "alias expansion exceeds the limit of " + std::to_string(limit) +
                                       " bytes at line 2, column " + std::to_string(8 + 4 * (over - 1)));
  std::string doubling = "l0: &l0 [x, x]\n";
  // Each level doubles the one before, so l199 stands for 2^200 scalars, far beyond a 64-bit
  // count.
  for (int i = 1; i < 200; ++i) doubling += fmt::format("l{}: &l{} [*l{p}, *l{p}]\n", i, i, fmt::arg("p", i - 1));
  doc = vr::yaml::parse(doubling);
  ASSERT_FALSE(doc.has_value());
  EXPECT_TRUE(doc.error().message().starts_with("alias expansion exceeds the limit of ")) << doc.error().message();
  ParseOptions unbounded;
  unbounded.maxAliasBytes = SIZE_MAX;
  // With the allowance lifted the same text reads, so the refusal comes only from the byte count.
  EXPECT_TRUE(vr::yaml::parse(doubling, unbounded).has_value());
  // A text of its own size through aliases is always fine, however large.
  std::string big = "t: &t " + std::string(3 << 20, 'x') + "\nu: *t\n";
  EXPECT_TRUE(vr::yaml::parse(big).has_value());
}

TEST(YamlResolve, CoreSchemaTypes) {
  struct Case {
    std::string text;
    ScalarType type;
  };
  // Plain scalars follow the YAML 1.2 core schema: empty and the three listed spellings of null,
  // true and false, decimal, 0o and 0x integers, and .inf/.nan forms, where .nan takes no sign;
  // yes/no, underscores, 0b and mixed case stay strings.
  const Case cases[] = {
      {"~", ScalarType::Null},      {"null", ScalarType::Null},    {"Null", ScalarType::Null},
      {"NULL", ScalarType::Null},   {"", ScalarType::Null},        {"nULL", ScalarType::String},
      {"true", ScalarType::Bool},   {"True", ScalarType::Bool},    {"FALSE", ScalarType::Bool},
      {"tRue", ScalarType::String}, {"yes", ScalarType::String},   {"no", ScalarType::String},
      {"on", ScalarType::String},   {"off", ScalarType::String},   {"y", ScalarType::String},
      {"0", ScalarType::Int},       {"-17", ScalarType::Int},      {"+4", ScalarType::Int},
      {"0o17", ScalarType::Int},    {"0x1F", ScalarType::Int},     {"0x", ScalarType::String},
      {"0o8", ScalarType::String},  {"1_000", ScalarType::String}, {"0b101", ScalarType::String},
      {"1.5", ScalarType::Float},   {"-.5", ScalarType::Float},    {"1.", ScalarType::Float},
      {"1e3", ScalarType::Float},   {"1.5E-3", ScalarType::Float}, {".inf", ScalarType::Float},
      {"-.Inf", ScalarType::Float}, {".NaN", ScalarType::Float},   {"-.nan", ScalarType::String},
      {".", ScalarType::String},    {"1e", ScalarType::String},    {"1.2.3", ScalarType::String},
      {"e3", ScalarType::String},   {"hello", ScalarType::String}, {"12:30", ScalarType::String},
  };
  for (const Case& c : cases) {
    Node n;
    n.value = c.text;
    EXPECT_EQ(vr::yaml::resolveScalar(n), c.type) << "plain " << c.text;
    n.style = Style::SingleQuoted;
    // Single quoting makes every case a string, whatever its text.
    EXPECT_EQ(vr::yaml::resolveScalar(n), ScalarType::String) << "quoted " << c.text;
  }
}

TEST(YamlResolve, ExplicitTagWins) {
  struct Case {
    std::string text;
    ScalarType type;
  };
  // Tags override quoting and text: the quoted '7' becomes an int under !!int, while a custom tag
  // and the bare "!" give strings.
  Node doc = mustParse("[!!str 1, !!int '7', !!bool \"true\", !!float 3, !!null x, !custom 5, ! 8]");
  const auto& items = doc.children[0].children;
  const ScalarType expected[] = {ScalarType::String, ScalarType::Int,    ScalarType::Bool,  ScalarType::Float,
                                 ScalarType::Null,   ScalarType::String, ScalarType::String};
  ASSERT_EQ(items.size(), std::size(expected));
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(vr::yaml::resolveScalar(items[i]), expected[i]) << i;
  }
  auto j = vr::yaml::toJson(doc);
  ASSERT_TRUE(j.has_value()) << j.error().message();
  // !!float 3 converts to the JSON float 3.0, and the custom-tagged 5 stays the string "5".
  EXPECT_EQ(j->dump(), R"(["1",7,true,3.0,null,"5","8"])");
  // A text that does not fit its explicit tag still reads, but its conversion to JSON fails.
  EXPECT_FALSE(vr::yaml::toJson(mustParse("!!int abc")).has_value());
  EXPECT_FALSE(vr::yaml::toJson(mustParse("!!bool yes")).has_value());
}

TEST(YamlJson, NumbersKeyOrderAndKeys) {
  Json j = mustJson(
      "zeta: 1\nalpha: -2\nbig: 99999999999999999999\nhex: 0xff\noct: 0o17\n"
      "f: 2.50\ninf: -.inf\nnested: {b: [true, null, ~, 'x']}\n1: one\nnull: n\n"
      "min: -9223372036854775808\n");
  ASSERT_TRUE(j.is_object());
  std::vector<std::string> keys;
  // ordered_json keeps the document's key order instead of sorting; the integer key 1 and the null
  // key become the strings "1" and "null".
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"zeta", "alpha", "big", "hex", "oct", "f", "inf", "nested", "1", "null", "min"}));
  EXPECT_TRUE(j["zeta"].is_number_integer());
  EXPECT_EQ(j["alpha"].get<int64_t>(), -2);
  // A decimal integer beyond int64 falls back to a double, here 1e20, while INT64_MIN still fits
  // as an integer.
  EXPECT_TRUE(j["big"].is_number_float());
  EXPECT_DOUBLE_EQ(j["big"].get<double>(), 1e20);
  EXPECT_EQ(j["hex"].get<int64_t>(), 255);
  EXPECT_EQ(j["oct"].get<int64_t>(), 15);
  EXPECT_TRUE(j["f"].is_number_float());
  EXPECT_DOUBLE_EQ(j["f"].get<double>(), 2.5);
  EXPECT_TRUE(std::isinf(j["inf"].get<double>()));
  // Both null and ~ become JSON null, and the quoted 'x' stays a string.
  EXPECT_EQ(j["nested"].dump(), R"({"b":[true,null,null,"x"]})");
  EXPECT_EQ(j["min"].get<int64_t>(), INT64_MIN);
  EXPECT_EQ(j["1"], "one");
  EXPECT_EQ(j["null"], "n");
}

// Numbers beyond the double range read as the nearest double (infinity, or
// zero below it), not as 0; hexadecimal is not read as a !!float.
TEST(YamlJson, NumbersOutOfDoubleRangeReadAsTheNearestDouble) {
  const std::string digits400(400, '9');
  struct Case {
    std::string text;
    double want;
  };
  // 400 nines overflow a double and give infinity even under !!int, a too-small exponent gives
  // zero, and 30 digits round to the nearest double.
  const Case cases[] = {
      {"1e999", std::numeric_limits<double>::infinity()},
      {"-1e999", -std::numeric_limits<double>::infinity()},
      {"!!float 1e999", std::numeric_limits<double>::infinity()},
      {digits400, std::numeric_limits<double>::infinity()},
      {"-" + digits400, -std::numeric_limits<double>::infinity()},
      {"!!int " + digits400, std::numeric_limits<double>::infinity()},
      {"1e-999", 0.0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"!!float 12", 12.0},
  };
  for (const auto& c : cases) {
    auto j = vr::yaml::toJson(mustParse(c.text));
    ASSERT_TRUE(j.has_value()) << c.text << ": " << j.error().message();
    ASSERT_TRUE(j->is_number_float()) << c.text << " gave " << j->dump();
    EXPECT_EQ(j->get<double>(), c.want) << c.text;
  }
  // "0x10" is not a float form, so tagging it !!float makes the conversion fail.
  EXPECT_FALSE(vr::yaml::toJson(mustParse("!!float 0x10")).has_value());
}

TEST(YamlJson, NonScalarKeysAreErrorsAndMergeKeyIsPlain) {
  // A sequence key reads into the tree but cannot become a JSON object key.
  auto j = vr::yaml::toJson(mustParse("? [a, b]\n: v\n"));
  ASSERT_FALSE(j.has_value());
  EXPECT_NE(j.error().message().find("not a scalar"), std::string::npos);
  // The merge key "<<" gets no special treatment: it stays an ordinary key whose value is the
  // aliased mapping.
  EXPECT_EQ(mustJson("base: &b {x: 1}\nm:\n  <<: *b\n  y: 2\n"),
            Json::parse(R"({"base":{"x":1},"m":{"<<":{"x":1},"y":2}})"));
}
