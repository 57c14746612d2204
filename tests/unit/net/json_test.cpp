#include "net/json.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vr::net
