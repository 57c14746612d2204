/*
 * Tests how StoredTokens is encoded to and decoded from JSON, and how its RFC 3339 timestamps are
 * formatted and parsed. encodeStoredTokens writes the fields in a fixed order and leaves out an
 * unset time. decodeStoredTokens accepts unknown or null members but rejects wrong types, bad
 * timestamps and nesting deeper than 512 levels.
 */
#include "auth/stored_tokens.hpp"

#include <gtest/gtest.h>

namespace vr::auth {
namespace {

using namespace std::chrono;

// Builds a UTC time point from calendar fields plus an optional count of nanoseconds.
TimePoint at(int y, unsigned m, unsigned d, int h, int min, int s, int64_t ns = 0) {
  return TimePoint{sys_days{year{y} / month{m} / day{d}} + hours(h) + minutes(min) + seconds(s) + nanoseconds(ns)};
}

TEST(StoredTokens, EncodesCompactlyInFieldOrder) {
  // 500000000 ns is written as .5, because trailing zeros of the fraction are dropped.
  StoredTokens t{at(2026, 1, 2, 3, 4, 5, 500'000'000), "acc", "ref", "skills-read other"};
  auto json = encodeStoredTokens(t);
  ASSERT_TRUE(json);
  EXPECT_EQ(
      *json,
      R"({"last_update":"2026-01-02T03:04:05.5Z","access_token":"acc","refresh_token":"ref","scope":"skills-read other"})");
}

TEST(StoredTokens, ZeroTimeIsLeftOut) {
  // nullopt leaves last_update out, while empty strings are still written.
  auto json = encodeStoredTokens(StoredTokens{std::nullopt, "a", "", ""});
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, R"({"access_token":"a","refresh_token":"","scope":""})");
}

TEST(StoredTokens, TimestampsKeepUpToNineFractionDigitsWithoutTrailingZeros) {
  struct Case {
    TimePoint t;
    const char* text;
  };
  // Each case must round-trip: the formatted text parses back to the same time point, including a
  // time before 1970.
  for (const Case& c : {Case{at(2026, 1, 2, 3, 4, 5), "2026-01-02T03:04:05Z"},
                        Case{at(2026, 1, 2, 3, 4, 5, 120'000'000), "2026-01-02T03:04:05.12Z"},
                        Case{at(2026, 12, 31, 23, 59, 59, 1), "2026-12-31T23:59:59.000000001Z"},
                        Case{at(2024, 2, 29, 0, 0, 0, 999'999'999), "2024-02-29T00:00:00.999999999Z"},
                        Case{at(1969, 12, 31, 23, 59, 59, 900'000'000), "1969-12-31T23:59:59.9Z"}}) {
    EXPECT_EQ(formatRfc3339(c.t), c.text);
    auto back = parseRfc3339(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, c.t) << c.text;
  }
}

TEST(StoredTokens, ParsesOffsetsAndLongFractions) {
  struct Case {
    const char* text;
    TimePoint t;
  };
  // Offsets are shifted to UTC: 05:04 at +02:00 and 22:04 on the previous day at -05:00 both give
  // 03:04 on 2 January. Ten fraction digits keep 123456789 ns.
  for (const Case& c : {Case{"2026-01-02T05:04:05+02:00", at(2026, 1, 2, 3, 4, 5)},
                        Case{"2026-01-01T22:04:05-05:00", at(2026, 1, 2, 3, 4, 5)},
                        Case{"2026-01-02T03:04:05.1234567891Z", at(2026, 1, 2, 3, 4, 5, 123'456'789)}}) {
    auto got = parseRfc3339(c.text);
    ASSERT_TRUE(got) << c.text;
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ(**got, c.t) << c.text;
  }
  // The year-one zero time parses successfully, but to an empty value, the same as an unset time.
  auto zero = parseRfc3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(zero);
  EXPECT_FALSE(zero->has_value());
}

TEST(StoredTokens, RefusesMalformedTimestamps) {
  // Each text lacks a part, uses a space or an offset without a colon, has an out-of-range month,
  // day, hour or second, has an empty fraction, or carries trailing text.
  for (const char* text : {"", "2026-01-02", "2026-01-02 03:04:05Z", "2026-01-02T03:04:05", "2026-13-02T03:04:05Z",
                           "2026-02-30T03:04:05Z", "2026-01-02T24:00:00Z", "2026-01-02T03:04:60Z",
                           "2026-01-02T03:04:05.Z", "2026-01-02T03:04:05+0200", "2026-01-02T03:04:05Zjunk"}) {
    EXPECT_FALSE(parseRfc3339(text)) << text;
  }
}

TEST(StoredTokens, DecodeIgnoresUnknownMembersAndLeavesMissingOnesEmpty) {
  // A null scope counts the same as a missing one.
  auto t = decodeStoredTokens(R"({"access_token":"a","extra":{"x":1},"scope":null})");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->accessToken, "a");
  EXPECT_EQ(t->refreshToken, "");
  EXPECT_EQ(t->scope, "");
  EXPECT_FALSE(t->lastUpdate.has_value());

  auto full = decodeStoredTokens(
      R"({"last_update":"2026-01-02T03:04:05.5Z","access_token":"a","refresh_token":"r","scope":"s"})");
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (StoredTokens{at(2026, 1, 2, 3, 4, 5, 500'000'000), "a", "r", "s"}));
}

TEST(StoredTokens, DecodeRefusesWhatIsNotATokenRecord) {
  // A non-object, a wrongly typed member and an unparseable last_update each fail the decode.
  for (const char* text : {"", "not json", "null", "[]", "\"text\"", R"({"access_token":1})",
                           R"({"last_update":"yesterday"})", R"({"last_update":5})", R"({"scope":["a"]})"}) {
    EXPECT_FALSE(decodeStoredTokens(text)) << text;
  }
}

TEST(StoredTokens, DecodeRefusesNestingPastTheReadersLimit) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // head is 29 characters, so the error is reported at column 29 + 512 = 541.
  const std::string head = R"({"access_token":"at","extra":)";
  auto got = decodeStoredTokens(head + deep + "}");
  ASSERT_FALSE(got);
  // The object is the first level: the 512th bracket opens level 513.
  EXPECT_EQ(got.error().message(),
            "parse error at line 1, column " + std::to_string(head.size() + 512) + ": nesting deeper than 512 levels");
}

}  // namespace
}  // namespace vr::auth
