// Writing node trees as YAML: the layout, quoting, and that every value
// written reads back as the same value.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "yaml/node.hpp"

using vr::yaml::Kind;
using vr::yaml::Node;
using vr::yaml::Style;
using Json = nlohmann::ordered_json;

namespace {

// Emits with the given options and records a non-fatal failure carrying the writer's message when
// emitting fails. It then returns an empty string, so the caller's own comparison also fails but
// the test keeps running.
std::string mustEmit(const Node& n, const vr::yaml::EmitOptions& opts = {}) {
  auto r = vr::yaml::emit(n, opts);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? *r : std::string();
}

// JSON equality that also tells integers from floats and compares NaN with NaN.
bool sameJson(const Json& a, const Json& b) {
  // A float on either side makes both sides floats or neither. This keeps 2.0 apart from 2, so a
  // float written without its ".0" shows up as a mismatch.
  if (a.is_number_float() || b.is_number_float()) {
    if (!a.is_number_float() || !b.is_number_float()) return false;
    double x = a.get<double>(), y = b.get<double>();
    // NaN never equals itself under ==, so two NaNs count as equal here and a NaN against any
    // number as unequal.
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
    // 0.0 == -0.0 is true, so the sign bit is compared as well; a -0.0 that reads back as 0.0
    // fails.
    return x == y && std::signbit(x) == std::signbit(y);
  }
  // The library keeps signed and unsigned integers as separate types, so the same integer can
  // differ in type() between the original and the read-back value. Only that pairing is let
  // through, compared by value.
  if (a.type() != b.type()) {
    bool bothInts = a.is_number_integer() && b.is_number_integer();
    return bothInts && a == b;
  }
  // Objects are ordered_json, so members are compared pairwise in insertion order: same keys in
  // another order count as different.
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    auto ia = a.begin();
    auto ib = b.begin();
    // The sizes are already equal, so ib reaches end together with ia and never runs past it.
    for (; ia != a.end(); ++ia, ++ib) {
      if (ia.key() != ib.key() || !sameJson(ia.value(), ib.value())) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!sameJson(a[i], b[i])) return false;
    }
    return true;
  }
  // Strings, booleans, null and same-typed integers fall through to the library's own equality.
  return a == b;
}

// The direct writer gives exactly what writing fromJson's tree gives.
testing::AssertionResult directWriterAgrees(const Json& value, const vr::yaml::EmitOptions& opts = {}) {
  // Both writers get the same options, so the check covers the indent setting as well as the
  // defaults.
  auto viaTree = vr::yaml::emit(vr::yaml::fromJson(value), opts);
  auto direct = vr::yaml::emitJson(value, opts);
  // When exactly one writer failed, the message shown comes from the one that failed.
  if (viaTree.has_value() != direct.has_value()) {
    return testing::AssertionFailure() << "one writer failed: " << value.dump() << "\n"
                                       << (viaTree ? direct.error().message() : viaTree.error().message());
  }
  if (!viaTree) {
    // When both fail, the test passes only if the messages match exactly.
    if (viaTree.error().message() == direct.error().message()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "errors differ: " << viaTree.error().message() << " vs "
                                       << direct.error().message();
  }
  // On success the two texts must be identical byte for byte, not merely equivalent YAML.
  if (*viaTree == *direct) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "value " << value.dump() << "\nvia tree:\n"
                                     << *viaTree << "\ndirect:\n"
                                     << *direct;
}

// fromJson -> emit -> parse -> toJson; the text written is returned through
// `text`. The direct writer must write the same text.
testing::AssertionResult roundTrips(const Json& value, std::string* text = nullptr) {
  // The writers are compared first, with default options; a disagreement is reported before the
  // round trip is tried.
  if (auto same = directWriterAgrees(value); !same) return same;
  auto written = vr::yaml::emit(vr::yaml::fromJson(value));
  if (!written) return testing::AssertionFailure() << "emit: " << written.error().message();
  // The text is handed back before parsing, so a caller still sees what was written when the
  // read-back fails.
  if (text != nullptr) *text = *written;
  auto doc = vr::yaml::parse(*written);
  if (!doc) {
    return testing::AssertionFailure() << "parse: " << doc.error().message() << "\ntext:\n" << *written;
  }
  auto back = vr::yaml::toJson(*doc);
  if (!back) return testing::AssertionFailure() << "toJson: " << back.error().message();
  // sameJson is stricter than ==. It also fails on a float read back as an integer, a lost -0.0
  // sign, or reordered object members.
  if (!sameJson(*back, value)) {
    return testing::AssertionFailure() << "value " << value.dump() << "\ntext:\n"
                                       << *written << "\nread back " << back->dump();
  }
  return testing::AssertionSuccess();
}

// Builds a lone scalar node. An empty tag with the Default style gives a plain untagged scalar.
Node scalar(std::string value, std::string tag = "", Style style = Style::Default) {
  Node n;
  n.kind = Kind::Scalar;
  n.value = std::move(value);
  n.tag = std::move(tag);
  n.style = style;
  return n;
}

}  // namespace

TEST(YamlEmit, FrontMatterLayout) {
  Json fm = Json::parse(R"({
    "name": "pdf-tools",
    "description": "Works with PDF files: merge, split",
    "allowed-tools": "Read Grep",
    "user-invocable": true,
    "count": 3,
    "ratio": 2.0,
    "none": null,
    "version": "123",
    "flag": "true",
    "hooks": {"pre": {"run": "echo hi"}, "list": ["a", "b c", "x: y", {"k": "v"}, []]},
    "empty": [],
    "emptyMap": {},
    "notes": "line one\nline two\n",
    "café": "naïve ✓"
  })");
  // Keys come out in the JSON's insertion order, and nested mappings are indented four spaces per
  // level by default. Strings that would read back as numbers or booleans ("123", "true"), or that
  // contain ": ", are single-quoted. Text ending in one newline becomes a "|" block, and non-ASCII
  // text is written as it is.
  std::string text = mustEmit(vr::yaml::fromJson(fm));
  EXPECT_EQ(text,
            "name: pdf-tools\n"
            "description: 'Works with PDF files: merge, split'\n"
            "allowed-tools: Read Grep\n"
            "user-invocable: true\n"
            "count: 3\n"
            "ratio: 2.0\n"
            "none: null\n"
            "version: '123'\n"
            "flag: 'true'\n"
            "hooks:\n"
            "    pre:\n"
            "        run: echo hi\n"
            "    list: [a, b c, 'x: y', {k: v}, []]\n"
            "empty: []\n"
            "emptyMap: {}\n"
            "notes: |\n"
            "    line one\n"
            "    line two\n"
            "café: naïve ✓\n");
  // Besides the exact layout, the same value must round trip, including the integer 3 against the
  // float 2.0.
  EXPECT_TRUE(roundTrips(fm));
}

TEST(YamlEmit, IndentSettingAndTopLevelShapes) {
  vr::yaml::EmitOptions two;
  two.indent = 2;
  Json v = Json::parse(R"({"a": {"b": {"c": 1}}})");
  // With indent 2, each nesting level adds two spaces: b sits at two and c at four.
  EXPECT_EQ(mustEmit(vr::yaml::fromJson(v), two), "a:\n  b:\n    c: 1\n");
  EXPECT_TRUE(directWriterAgrees(v, two));
  // Empty containers at the top level are written in flow form. The empty string is quoted so that
  // it does not read back as null.
  EXPECT_EQ(mustEmit(vr::yaml::fromJson(Json::object())), "{}\n");
  EXPECT_EQ(mustEmit(vr::yaml::fromJson(Json::array())), "[]\n");
  EXPECT_EQ(mustEmit(vr::yaml::fromJson(Json("text"))), "text\n");
  EXPECT_EQ(mustEmit(vr::yaml::fromJson(Json(""))), "''\n");
  Node emptyDoc;
  emptyDoc.kind = Kind::Document;
  // A document node with no children writes nothing at all, not even a newline.
  EXPECT_EQ(mustEmit(emptyDoc), "");
}

TEST(YamlEmit, BlockSequencesAndKeptStyles) {
  const std::string text =
      "plain: a\n"
      "single: 'b'\n"
      "double: \"c\"\n"
      "tagged: !!int \"7\"\n"
      "custom: !thing v\n"
      "list:\n"
      "- x\n"
      "- k: v\n"
      "  k2: [1, 2]\n"
      "- - nested\n"
      "  - more\n"
      "- |\n"
      "  block\n"
      "- &anc anchored\n"
      "- *anc\n"
      "flow: [p, {q: r}]\n"
      "folded: >\n"
      "  one long line\n"
      "empty:\n";
  auto doc = vr::yaml::parse(text);
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  // A parsed tree keeps its scalar styles, tags, anchors and aliases when written again. Only the
  // block sequence is re-indented under its key, by the default four spaces.
  std::string out = mustEmit(*doc);
  EXPECT_EQ(out,
            "plain: a\n"
            "single: 'b'\n"
            "double: \"c\"\n"
            "tagged: !!int \"7\"\n"
            "custom: !thing v\n"
            "list:\n"
            "    - x\n"
            "    - k: v\n"
            "      k2: [1, 2]\n"
            "    - - nested\n"
            "      - more\n"
            "    - |\n"
            "        block\n"
            "    - &anc anchored\n"
            "    - *anc\n"
            "flow: [p, {q: r}]\n"
            "folded: >\n"
            "    one long line\n"
            "empty:\n");
  auto again = vr::yaml::parse(out);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  // Writing the re-parsed text gives the same text again, so the output is a fixed point of parse
  // and emit.
  EXPECT_EQ(mustEmit(*again), out);
  // The original and the rewritten documents also agree as JSON, compared through dump().
  EXPECT_EQ(vr::yaml::toJson(*again)->dump(), vr::yaml::toJson(*doc)->dump());
}

// Tags are written so that they read back as the same tag: characters a tag
// cannot hold as they are (a "%12" the reader decoded, space, "#", "!" after
// the handle, non-ASCII) are percent-escaped; ordinary tags are unchanged.
TEST(YamlEmit, TagsReadBackTheSame) {
  struct Case {
    std::string tag;
    std::string written;  // the line written for the scalar "x"
  };
  // A tag that does not begin with "!" is written in verbatim form "!<...>", and escaping applies
  // inside that form too.
  const Case cases[] = {
      {"!custom", "!custom x\n"},
      {"!!python/tuple", "!!python/tuple x\n"},
      {"tag:example.com,2000:app/a", "!<tag:example.com,2000:app/a> x\n"},
      {"!!str\x12", "!!str%12 x\n"},
      {"!local tag", "!local%20tag x\n"},
      {"!a!b", "!a%21b x\n"},
      {"!x#y", "!x%23y x\n"},
      {"!100%", "!100%25 x\n"},
      {"!caf\xc3\xa9", "!caf%C3%A9 x\n"},
      {"tag:example.com,2000:a b", "!<tag:example.com,2000:a%20b> x\n"},
  };
  for (const auto& c : cases) {
    Node n;
    n.kind = Kind::Scalar;
    n.tag = c.tag;
    n.value = "x";
    std::string out = mustEmit(n);
    EXPECT_EQ(out, c.written) << c.tag;
    auto back = vr::yaml::parse(out);
    ASSERT_TRUE(back.has_value()) << out << ": " << back.error().message();
    ASSERT_EQ(back->children.size(), 1u) << out;
    // The parsed document wraps the scalar as its only child; its tag must equal the tag set on
    // the node.
    EXPECT_EQ(back->children[0].tag, c.tag) << out;
  }
}

TEST(YamlEmit, StringTagQuotesWhatWouldReadAsAnotherType) {
  // The config editor writes every value as !!str.
  struct Case {
    std::string value;
    std::string written;
  };
  const Case cases[] = {
      {"true", "'true'"},
      {"False", "'False'"},
      {"123", "'123'"},
      {"1.5", "'1.5'"},
      {"null", "'null'"},
      {"~", "'~'"},
      {"", "''"},
      // Every YAML 1.1 boolean word and the merge key, in each case form.
      {"yes", "'yes'"},
      {"Yes", "'Yes'"},
      {"YES", "'YES'"},
      {"y", "'y'"},
      {"Y", "'Y'"},
      {"n", "'n'"},
      {"N", "'N'"},
      {"no", "'no'"},
      {"NO", "'NO'"},
      {"on", "'on'"},
      {"On", "'On'"},
      {"ON", "'ON'"},
      {"off", "'off'"},
      {"Off", "'Off'"},
      {"OFF", "'OFF'"},
      {"=", "'='"},
      {"yES", "yES"},  // not a word of YAML 1.1
      {"nO", "nO"},
      {"oN", "oN"},
      {"0x1F", "'0x1F'"},
      {".inf", "'.inf'"},
      {"1e3", "'1e3'"},
      {"https://reg.example", "https://reg.example"},
      {"claude", "claude"},
      {"a b", "a b"},
      {"it's", "it's"},
      {"- x", "'- x'"},
      {"#c", "'#c'"},
      {"a #c", "'a #c'"},
      {"a: b", "'a: b'"},
      {"key:", "'key:'"},
      {" lead", "' lead'"},
      {"trail ", "'trail '"},
      {"@x", "'@x'"},
      {"`x", "'`x'"},
      {"%x", "'%x'"},
      {"'q'", "'''q'''"},
      {"\"q\"", "'\"q\"'"},
      {"a\tb", "a\tb"},
      {"bell\a", "\"bell\\a\""},
      {"\xef\xbb\xbf"
       "bom",
       "\"\\uFEFFbom\""},
      {"nel\xc2\x85", "\"nel\\N\""},
      {"---", "'---'"},
      {"...", "'...'"},
      {"<<", "'<<'"},
  };
  // The key and the value are both plain scalars tagged !!str. The writer expresses that tag by
  // quoting whatever would resolve to another type, rather than writing the tag. Text that would
  // be plain anyway, such as "yES", stays unquoted.
  for (const Case& c : cases) {
    Node m;
    m.kind = Kind::Mapping;
    m.children.push_back(scalar("k", "!!str"));
    m.children.push_back(scalar(c.value, "!!str"));
    EXPECT_EQ(mustEmit(m), "k: " + c.written + "\n") << c.value;
  }
}

TEST(YamlEmit, MultiLineStringsChooseAnExactForm) {
  struct Case {
    std::string value;
    std::string written;
  };
  const Case cases[] = {
      {"a\nb", "k: |-\n    a\n    b\n"},
      {"a\nb\n", "k: |\n    a\n    b\n"},
      {"a\nb\n\n", "k: |+\n    a\n    b\n\n"},
      {"\nafter blank", "k: |-\n\n    after blank\n"},
      {"a\n  indented\n#not comment", "k: |-\n    a\n      indented\n    #not comment\n"},
      {" lead\nb", "k: \" lead\\nb\"\n"},
      {"trail \nb", "k: \"trail \\nb\"\n"},
      {"\n", "k: \"\\n\"\n"},
      {"cr\r\nlf", "k: \"cr\\r\\nlf\"\n"},
      {"tab\n\tin", "k: |-\n    tab\n    \tin\n"},
  };
  for (const Case& c : cases) {
    // Each string goes through the full round trip as the value of key k, and the written text
    // must match exactly.
    Json v = {{"k", c.value}};
    std::string text;
    EXPECT_TRUE(roundTrips(v, &text));
    EXPECT_EQ(text, c.written) << Json(c.value).dump();
  }
}

TEST(YamlEmit, AwkwardStringsReadBackUnchanged) {
  const std::string strings[] = {
      "",
      " ",
      "  ",
      "\t",
      "true",
      "TRUE",
      "tRUE",
      "no",
      "Off",
      "~",
      "null",
      "NULL",
      "0",
      "-0",
      "+1",
      "0o7",
      "0x",
      "0xG",
      "1_000",
      "1e5",
      "-.5",
      ".5.",
      ".nan",
      "-.inf",
      "12:30",
      "2024-01-01",
      "- a",
      "-a",
      "--",
      "? a",
      "?a",
      ": a",
      ":a",
      "a:",
      "a:b",
      "a: b",
      "a :b",
      ",a",
      "a,b",
      "[a]",
      "{a}",
      "a]",
      "a}",
      "#",
      "a#b",
      "a #b",
      "&a",
      "*a",
      "!a",
      "|",
      ">",
      "'",
      "\"",
      "%",
      "@",
      "`",
      "a'b",
      "a\"b",
      "back\\slash",
      "\\",
      "a\nb",
      "a\n",
      "\na",
      "\n\n",
      "a\n\n\nb\n\n",
      "a\rb",
      "\r",
      "a\r\n",
      "\x01",
      std::string("nul\0byte", 8),
      "\x7f",
      "\x1b[31m",
      "\xc2\x85",
      "\xc2\xa0nbsp",
      "\xe2\x80\xa8",
      "\xe2\x80\xa9",
      "\xef\xbb\xbf",
      "\xef\xbf\xbe",
      "é",
      "日本語",
      "emoji 😀",
      "--- a",
      "... a",
      "a\n--- b",
      "a\n...",
      std::string(1500, 'x'),
      "key with trailing tab\t",
      " a\nb",
      "a \nb",
      "a\t\nb",
      "\ta\nb",
      "a\n\tb",
      "  \n",
      "a\n  b\n c\n",
      "<<",
      "=",
      "# not a comment\nreally",
      "x\n# y",
      "%TAG",
      "!!str",
      "&anchor value",
      "*alias",
  };
  // Every string is tried in four positions: as a mapping value, as a key, inside a top-level
  // array that also holds a one-member object using it as both key and value, and as the whole
  // document.
  for (const std::string& s : strings) {
    EXPECT_TRUE(roundTrips(Json::object({{"k", s}}))) << Json(s).dump();
    EXPECT_TRUE(roundTrips(Json::object({{s, "v"}}))) << "as key " << Json(s).dump();
    EXPECT_TRUE(roundTrips(Json::array({s, Json::object({{s, s}})}))) << "in flow " << Json(s).dump();
    EXPECT_TRUE(roundTrips(Json(s))) << "top level " << Json(s).dump();
  }
}

TEST(YamlEmit, NumbersReadBackWithTheirType) {
  // The int64 extremes and -0.0 must come back with their exact value and type. The tiny and huge
  // doubles and the fractional ones must come back bit for bit.
  Json v = Json::parse(R"({"i": -42, "z": 0, "big": 9223372036854775807, "min": -9223372036854775808,
                           "f": 2.0, "g": -0.0, "h": 1e300, "t": 1e-300, "p": 0.1, "q": 123456789.125})");
  std::string text;
  EXPECT_TRUE(roundTrips(v, &text));
  // An integral double keeps a ".0", so that it reads back as a float rather than an integer.
  EXPECT_NE(text.find("f: 2.0\n"), std::string::npos) << text;
  Json special = Json::array({std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()});
  EXPECT_TRUE(roundTrips(special, &text));
  // Infinities and NaN use YAML's special float spellings, inside a flow sequence.
  EXPECT_EQ(text, "[.inf, -.inf, .nan]\n");
}

TEST(YamlEmit, InvalidTextAndOverDeepTreesAreErrors) {
  // Text that is not valid UTF-8 makes the emit fail rather than write broken output.
  auto bad = vr::yaml::emit(vr::yaml::fromJson(Json::object({{"k", "bad \xff byte"}})));
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().message().find("not valid UTF-8"), std::string::npos);
  // Bad bytes in a value, a key, an array element, or after a newline must make the direct writer
  // fail. directWriterAgrees then also demands that the tree writer fail with the same message.
  for (const Json& v : {Json::object({{"k", "bad \xff byte"}}), Json::object({{"bad \xff key", 1}}),
                        Json::array({"ok", "bad\xc3"}), Json("a\nbad \xff"), Json::object({{"k", "a\nbad \xfe"}})}) {
    EXPECT_FALSE(vr::yaml::emitJson(v).has_value()) << v.dump(-1, ' ', false, Json::error_handler_t::replace);
    EXPECT_TRUE(directWriterAgrees(v));
  }

  Json deep = Json::array();
  // Nesting of 100000 arrays exceeds the writer's depth limit; the error must name it, and both
  // writers must agree on the failure.
  for (int i = 0; i < 100000; ++i) deep = Json::array({std::move(deep)});
  auto r = vr::yaml::emit(vr::yaml::fromJson(deep));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("nesting deeper"), std::string::npos);
  EXPECT_TRUE(directWriterAgrees(deep));
  // Right at the limit, in block and flow context and with a scalar at the bottom.
  for (int levels : {510, 511, 512, 513}) {
    // Each depth is tried as a chain of block mappings ending in a scalar, a chain of flow arrays,
    // and a chain of mappings ending in an empty object. directWriterAgrees passes when both
    // writers give the same text or both fail with the same message, so this checks agreement, not
    // which outcome occurs.
    Json block = "leaf", flow = "leaf", emptyAtBottom = Json::object();
    for (int i = 0; i < levels; ++i) {
      block = Json::object({{"k", std::move(block)}});
      flow = Json::array({std::move(flow)});
      emptyAtBottom = Json::object({{"k", std::move(emptyAtBottom)}});
    }
    EXPECT_TRUE(directWriterAgrees(block)) << levels;
    EXPECT_TRUE(directWriterAgrees(flow)) << levels;
    EXPECT_TRUE(directWriterAgrees(emptyAtBottom)) << levels;
  }
  Json moderate = Json::object();
  // Each of the 100 levels also carries a sibling array, so block and flow content alternate while
  // staying well within the limit.
  for (int i = 0; i < 100; ++i) moderate = Json::object({{"k", std::move(moderate)}, {"l", Json::array({1})}});
  EXPECT_TRUE(roundTrips(moderate));
}

namespace {

// Random values of every JSON kind, with strings drawn from characters that
// YAML treats specially.
class ValueGen {
 public:
  explicit ValueGen(uint32_t seed) : rng_(seed) {}

  Json value(int depth) {
    // Beyond depth 3 only picks 0 to 5 remain, so no arrays or objects are made there. This bounds
    // the nesting: containers appear at depths 0 to 3, leaves at depth 4.
    int pick = static_cast<int>(rng_() % (depth > 3 ? 6 : 8));
    switch (pick) {
      case 0:
        return nullptr;
      case 1:
        return rng_() % 2 == 0;
      case 2:
        // The magnitude is below about 4.3e9 times 1e5, so the product fits in int64 without
        // overflow.
        return static_cast<int64_t>(rng_()) * ((rng_() % 2 == 0) ? 1 : -1) * static_cast<int64_t>(rng_() % 100000);
      case 3: {
        std::uniform_real_distribution<double> d(-1e6, 1e6);
        double x = d(rng_);
        // Rounding sometimes yields integral doubles such as 3.0, which must keep their float type
        // through the round trip.
        if (rng_() % 4 == 0) x = std::round(x);
        // rng_() % 600 - 300 spans -300 to 299, so x is sometimes scaled by a power of two from
        // 2^-300 to 2^299, reaching tiny and huge magnitudes.
        if (rng_() % 8 == 0) x = std::ldexp(x, static_cast<int>(rng_() % 600) - 300);
        return x;
      }
      case 4:
      case 5:
        return str();
      case 6: {
        Json a = Json::array();
        size_t n = rng_() % 5;
        for (size_t i = 0; i < n; ++i) a.push_back(value(depth + 1));
        return a;
      }
      default: {
        Json o = Json::object();
        size_t n = rng_() % 5;
        // A repeated key overwrites the earlier value, so an object can end up with fewer than n
        // members.
        for (size_t i = 0; i < n; ++i) o[str()] = value(depth + 1);
        return o;
      }
    }
  }

  std::string str() {
    // The repeated entries for space and newline make them twice as likely to be drawn as the
    // other pieces.
    static const std::vector<std::string> pieces = {
        "a",
        "Z",
        "0",
        "9",
        "1.5",
        "e",
        "-",
        "?",
        ":",
        ",",
        "[",
        "]",
        "{",
        "}",
        "#",
        "&",
        "*",
        "!",
        "|",
        ">",
        "'",
        "\"",
        "%",
        "@",
        "`",
        " ",
        " ",
        "\t",
        "\n",
        "\n",
        "\r",
        "\\",
        "~",
        ".",
        "x",
        "true",
        "null",
        "yes",
        "0x",
        "0o",
        "---",
        "...",
        "é",
        "ß",
        "日",
        "😀",
        "\xc2\xa0",
        "\xc2\x85",
        "\xe2\x80\xa8",
        "\xef\xbb\xbf",
        "\x01",
        "\x7f",
        std::string(1, '\0'),
        "\x1b",
        "<<",
        "=",
    };
    std::string s;
    // From 0 to 7 pieces are joined, so the empty string is among the results.
    size_t n = rng_() % 8;
    for (size_t i = 0; i < n; ++i) s += pieces[rng_() % pieces.size()];
    return s;
  }

 private:
  std::mt19937 rng_;
};

}  // namespace

TEST(YamlEmit, RandomValuesReadBackUnchanged) {
  // A fixed seed makes every run draw the same 3000 values, so a failing case number can be
  // reproduced.
  ValueGen gen(20240611);
  int failures = 0;
  // The loop stops after five failed cases to keep the report short.
  for (int i = 0; i < 3000 && failures < 5; ++i) {
    // Every third case is a top-level value of any kind. The rest are two-member mappings with a
    // random key and the fixed key "n", each holding a value built from depth 1.
    Json v = i % 3 == 0 ? gen.value(0) : Json::object({{gen.str(), gen.value(1)}, {"n", gen.value(1)}});
    auto r = roundTrips(v);
    if (!r) ++failures;
    EXPECT_TRUE(r) << "case " << i;
  }
}
