#include "net/json.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace vr::net {
namespace {

TEST(ParseFirstValue, ReadsOnlyTheFirstValue) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"a":1} {"b":2})", R"({"a":1})"},
      {R"([1,2]garbage)", R"([1,2])"},
      {"  \n{\"z\":1,\"a\":2.5,\"m\":-3}", R"({"z":1,"a":2.5,"m":-3})"},
      {R"({"k":1,"k":2})", R"({"k":2})"},
      {"null", "null"},
  };
  for (const auto& [in, want] : cases) {
    auto v = parseFirstValue(in);
    ASSERT_TRUE(v) << in << ": " << v.error().message();
    EXPECT_EQ(v->dump(), want) << in;
  }
}

TEST(ParseFirstValue, ReplacesInvalidUtf8AndReportsSyntaxErrors) {
  auto v = parseFirstValue("\"caf\xe9 \xed\xa0\x80\"");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->get<std::string>(), "caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");

  for (std::string bad : {"", "   ", "{", "{\"a\":}", "[1,]"}) {
    auto e = parseFirstValue(bad);
    ASSERT_FALSE(e) << bad;
    EXPECT_FALSE(e.error().message().starts_with("[json.exception")) << e.error().message();
    EXPECT_NE(e.error().message().find("parse error"), std::string::npos) << e.error().message();
  }
}

// `levels` arrays inside one another around one member of an object:
// {"deep":[[...[1]...]]}.
std::string nested(size_t levels) {
  return "{\"deep\":" + std::string(levels, '[') + "1" + std::string(levels, ']') + "}";
}

// Every reader of the program stops at the same depth, before the value is
// built, with the reader's usual kind of message; one level less reads.
// The tree of a first value never grows past the values it may hold:
// containers, member names and scalars each count once.
TEST(ParseFirstValue, RefusesMoreValuesThanItIsAllowed) {
  const std::pair<std::string, size_t> cases[] = {
      {"1", 1},
      {"[]", 1},
      {"[1,2]", 3},
      {R"({"a":1})", 3},
      {R"({"a":[true,null,"s"],"b":{}})", 8},
      {"[[],[],[]] trailing text is not read", 4},
  };
  for (const auto& [text, values] : cases) {
    SCOPED_TRACE(text);
    auto fits = parseFirstValue(text, values);
    ASSERT_TRUE(fits) << fits.error().message();
    EXPECT_EQ(*fits, parseFirstValue(text).value());
    auto over = parseFirstValue(text, values - 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "more than " + std::to_string(values - 1) + " JSON values");
  }
  // A long array of tiny values stops at the limit, not at its end.
  std::string many = "[";
  for (int i = 0; i < 100000; ++i) many += "[],";
  many += "[]]";
  auto over = parseFirstValue(many, 1000);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "more than 1000 JSON values");
}

TEST(JsonDepth, EveryReaderRefusesNestingPastTheLimit) {
  struct Reader {
    const char* name;
    std::function<std::string(const std::string&)> read;  // "" on success, else the message
  };
  auto caught = [](auto parse) {
    return [parse](const std::string& text) -> std::string {
      try {
        parse(text);
        return "";
      } catch (const nlohmann::json::exception& e) {
        return e.what();
      }
    };
  };
  const Reader readers[] = {
      {"parseFirstValue",
       [](const std::string& text) {
         auto v = parseFirstValue(text);
         return v ? std::string() : v.error().message();
       }},
      {"parseJson", caught([](const std::string& t) { return parseJson(t); })},
      {"parseOrderedJson", caught([](const std::string& t) { return parseOrderedJson(t); })},
  };
  for (const auto& r : readers) {
    SCOPED_TRACE(r.name);
    // The object is one level, so kMaxJsonDepth - 1 arrays reach the limit exactly.
    EXPECT_EQ(r.read(nested(kMaxJsonDepth - 1)), "");
    std::string err = r.read(nested(kMaxJsonDepth));
    // {"deep": is 8 bytes, then the 512th bracket opens level 513.
    EXPECT_NE(err.find("parse error at line 1, column 520: nesting deeper than 512 levels"), std::string::npos) << err;
    // Deep enough that building (and copying) the value used to run out of stack.
    err = r.read(nested(300000));
    EXPECT_NE(err.find("nesting deeper than 512 levels"), std::string::npos) << err;
    // Brackets inside strings, escaped quotes and line breaks do not mislead
    // the position.
    std::string tricky = "{\"s\":\"[[{\\\"[\",\n \"t\":" + std::string(kMaxJsonDepth, '[') + "]}";
    err = r.read(tricky);
    EXPECT_NE(err.find("parse error at line 2, column " + std::to_string(5 + kMaxJsonDepth) + ": nesting deeper"),
              std::string::npos)
        << err;
  }
}

TEST(JsonDepth, StrictReadersStillRefuseTrailingTextAndKeepTheirKind) {
  EXPECT_THROW(parseJson("{} x"), nlohmann::json::parse_error);
  EXPECT_THROW(parseOrderedJson("[1"), nlohmann::json::parse_error);
  EXPECT_EQ(parseOrderedJson(R"({"z":1,"a":[true,null]})").dump(), R"({"z":1,"a":[true,null]})");
  EXPECT_EQ(parseJson(R"({"z":1,"a":2})").dump(), R"({"a":2,"z":1})");
}

}  // namespace
}  // namespace vr::net
