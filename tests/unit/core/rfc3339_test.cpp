// RFC 3339 times: the one reader and writer (core/rfc3339.hpp), and how the
// program's two files use it: the stored token record (last_update) and the
// sync manifest (lastSyncedAt). The two files' readers differ in a few points;
// the table below holds each one's answer for every input, so a change to
// either shows.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "auth/stored_tokens.hpp"
#include "core/rfc3339.hpp"
#include "skills/manifest.hpp"

namespace vr {
namespace {

// "refused", or seconds since 1970 and nine fraction digits ("-1.500000000").
std::string instant(int64_t seconds, int64_t nanos) { return fmt::format("{}.{:09d}", seconds, nanos); }

// The token reader's answer: "refused", "zero" (the empty time), or the instant.
std::string tokensRead(std::string_view text) {
  auto t = auth::parseRfc3339(text);
  if (!t) return "refused";
  if (!t->has_value()) return "zero";
  if (**t == auth::TimePoint::max()) return "max";
  if (**t == auth::TimePoint::min()) return "min";
  int64_t ns = (*t)->time_since_epoch().count();
  int64_t s = ns / 1'000'000'000, frac = ns % 1'000'000'000;
  if (frac < 0) frac += 1'000'000'000, --s;
  return instant(s, frac);
}

std::string manifestRead(std::string_view text) {
  auto t = skills::parseTimestamp(text);
  if (!t) return "refused";
  EXPECT_TRUE(t->present) << text;
  return instant(t->unixSeconds, t->nanos);
}

// The module's answer with one way of reading the fraction.
std::string moduleRead(std::string_view text, core::Rfc3339Fraction fraction) {
  auto t = core::parseRfc3339(text, fraction);
  if (!t) return "refused";
  EXPECT_GE(t->nanos, 0) << text;
  EXPECT_LE(t->nanos, 999'999'999) << text;
  return instant(t->unixSeconds, t->nanos);
}

struct ReadCase {
  std::string_view text;
  std::string tokens;    // the stored token record's reader
  std::string manifest;  // the sync manifest's reader
  // The module read as the token record reads (DotAnyLength) where the
  // record's own answer is no instant ("zero", "min", "max"); else empty.
  std::string anyLength = {};
};

const std::string kRefused = "refused";
const std::string k2026 = instant(1767323045, 0);  // 2026-01-02T03:04:05Z

const ReadCase kReadCases[] = {
    // Plain UTC and fractions.
    {"2026-01-02T03:04:05Z", k2026, k2026},
    {"2026-01-02T03:04:05.5Z", instant(1767323045, 500'000'000), instant(1767323045, 500'000'000)},
    {"2026-01-02T03:04:05.000000001Z", instant(1767323045, 1), instant(1767323045, 1)},
    {"2026-01-02T03:04:05.123456789Z", instant(1767323045, 123456789), instant(1767323045, 123456789)},
    {"2026-01-02T03:04:05.000Z", k2026, k2026},
    // Ten or more fraction digits: the token reader drops the rest, the
    // manifest reader refuses.
    {"2026-01-02T03:04:05.1234567891Z", instant(1767323045, 123456789), kRefused},
    {"2026-01-02T03:04:05.99999999999999999999Z", instant(1767323045, 999999999), kRefused},
    // A comma before the fraction: only the manifest reader takes it.
    {"2026-01-02T03:04:05,5Z", kRefused, instant(1767323045, 500'000'000)},
    {"2026-01-02T03:04:05,5+01:00", kRefused, instant(1767323045 - 3600, 500'000'000)},
    {"2026-01-02T03:04:05.Z", kRefused, kRefused},
    {"2026-01-02T03:04:05,Z", kRefused, kRefused},
    {"2026-01-02T03:04:05.+01:00", kRefused, kRefused},
    {"2026-01-02T03:04:05.5", kRefused, kRefused},
    // Offsets.
    {"2026-01-02T05:04:05+02:00", k2026, k2026},
    {"2026-01-01T22:04:05-05:00", k2026, k2026},
    {"2026-01-02T03:04:05+00:00", k2026, k2026},
    {"2026-01-02T03:04:05-00:00", k2026, k2026},
    {"2026-01-02T03:34:05.25+00:30", instant(1767323045, 250'000'000), instant(1767323045, 250'000'000)},
    {"2026-01-03T03:03:05+23:59", k2026, k2026},
    {"2026-01-02T03:04:05+24:00", kRefused, kRefused},
    {"2026-01-02T03:04:05+01:60", kRefused, kRefused},
    {"2026-01-02T03:04:05+0200", kRefused, kRefused},
    {"2026-01-02T03:04:05+02", kRefused, kRefused},
    {"2026-01-02T03:04:05+02:0", kRefused, kRefused},
    {"2026-01-02T03:04:05+", kRefused, kRefused},
    {"2026-01-02T03:04:05", kRefused, kRefused},
    // Letter case and separators.
    {"2026-01-02t03:04:05Z", kRefused, kRefused},
    {"2026-01-02T03:04:05z", kRefused, kRefused},
    {"2026-01-02 03:04:05Z", kRefused, kRefused},
    {"2026-01-02T03:04:05Zjunk", kRefused, kRefused},
    {"2026-01-02T03:04:05Z ", kRefused, kRefused},
    {" 2026-01-02T03:04:05Z", kRefused, kRefused},
    {"2026-1-02T03:04:05Z", kRefused, kRefused},
    {"2026-01-02", kRefused, kRefused},
    {"", kRefused, kRefused},
    // Calendar and clock ranges; no leap seconds.
    {"2024-02-29T00:00:00Z", instant(1709164800, 0), instant(1709164800, 0)},
    {"2000-02-29T00:00:00Z", instant(951782400, 0), instant(951782400, 0)},
    {"2023-02-29T00:00:00Z", kRefused, kRefused},
    {"1900-02-29T00:00:00Z", kRefused, kRefused},
    {"2026-04-31T00:00:00Z", kRefused, kRefused},
    {"2026-00-01T00:00:00Z", kRefused, kRefused},
    {"2026-13-01T00:00:00Z", kRefused, kRefused},
    {"2026-01-00T00:00:00Z", kRefused, kRefused},
    {"2026-01-02T24:00:00Z", kRefused, kRefused},
    {"2026-01-02T03:60:00Z", kRefused, kRefused},
    {"2026-01-02T03:04:60Z", kRefused, kRefused},
    {"2016-12-31T23:59:60Z", kRefused, kRefused},
    {"1969-12-31T23:59:59.9Z", instant(-1, 900'000'000), instant(-1, 900'000'000)},
    // The zero time is the token record's "no time"; to the manifest it is
    // an instant like any other.
    {"0001-01-01T00:00:00Z", "zero", instant(-62135596800, 0), instant(-62135596800, 0)},
    {"0001-01-01T01:00:00+01:00", "zero", instant(-62135596800, 0), instant(-62135596800, 0)},
    {"0001-01-01T00:00:00.000000001Z", "min", instant(-62135596800, 1), instant(-62135596800, 1)},
    // Far dates: the token reader clamps to what its clock holds (1677 to
    // 2262); the manifest reader keeps whole seconds, even past the years
    // it can write.
    {"1677-09-21T00:12:44Z", "min", instant(-9223372036, 0), instant(-9223372036, 0)},
    {"1677-09-21T00:12:45Z", instant(-9223372035, 0), instant(-9223372035, 0)},
    {"2262-04-11T23:47:15Z", instant(9223372035, 0), instant(9223372035, 0)},
    {"2262-04-11T23:47:16Z", "max", instant(9223372036, 0), instant(9223372036, 0)},
    {"0000-01-01T00:00:00Z", "min", instant(-62167219200, 0), instant(-62167219200, 0)},
    {"0000-01-01T00:30:00+01:00", "min", instant(-62167219200 - 1800, 0), instant(-62167219200 - 1800, 0)},
    {"9999-12-31T23:59:59.999999999Z", "max", instant(253402300799, 999999999), instant(253402300799, 999999999)},
    {"9999-12-31T23:59:59-23:59", "max", instant(253402300799 + 86340, 0), instant(253402300799 + 86340, 0)},
    {"10000-01-01T00:00:00Z", kRefused, kRefused},
    {"-001-01-01T00:00:00Z", kRefused, kRefused},
};

TEST(Rfc3339Readers, AcceptAndRefuseAsEachFileHasAlwaysBeenRead) {
  for (const ReadCase& c : kReadCases) {
    EXPECT_EQ(tokensRead(c.text), c.tokens) << c.text;
    EXPECT_EQ(manifestRead(c.text), c.manifest) << c.text;
  }
}

TEST(Rfc3339Module, EachWayOfReadingTheFractionIsOneFilesReader) {
  for (const ReadCase& c : kReadCases) {
    EXPECT_EQ(moduleRead(c.text, core::Rfc3339Fraction::DotOrCommaUpToNine), c.manifest) << c.text;
    EXPECT_EQ(moduleRead(c.text, core::Rfc3339Fraction::DotAnyLength), c.anyLength.empty() ? c.tokens : c.anyLength)
        << c.text;
  }
}

TEST(Rfc3339Readers, RefusalsNameTheText) {
  auto t = auth::parseRfc3339("2026-01-02");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(), "cannot parse \"2026-01-02\" as an RFC 3339 time");
  auto m = skills::parseTimestamp("2026-01-02");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "parsing time \"2026-01-02\": not an RFC 3339 time");
}

struct WriteCase {
  int64_t seconds;
  int32_t nanos;
  std::string_view text;
};

// Both writers give the same text for every instant the token clock holds.
TEST(Rfc3339Writers, BothFormatInUtcWithTrimmedFraction) {
  const WriteCase cases[] = {
      {1767323045, 0, "2026-01-02T03:04:05Z"},
      {1767323045, 500'000'000, "2026-01-02T03:04:05.5Z"},
      {1767323045, 120'000'000, "2026-01-02T03:04:05.12Z"},
      {1767323045, 1, "2026-01-02T03:04:05.000000001Z"},
      {1767323045, 999999999, "2026-01-02T03:04:05.999999999Z"},
      {0, 0, "1970-01-01T00:00:00Z"},
      {-1, 900'000'000, "1969-12-31T23:59:59.9Z"},
      {-86400, 0, "1969-12-31T00:00:00Z"},
      {1709164800, 0, "2024-02-29T00:00:00Z"},
      {-9223372035, 0, "1677-09-21T00:12:45Z"},
      {9223372035, 854775807, "2262-04-11T23:47:15.854775807Z"},
  };
  for (const WriteCase& c : cases) {
    EXPECT_EQ(core::formatRfc3339(core::Rfc3339Time{c.seconds, c.nanos}), c.text);
    auth::TimePoint tp{std::chrono::nanoseconds{c.seconds * 1'000'000'000 + c.nanos}};
    EXPECT_EQ(auth::formatRfc3339(tp), c.text);
    EXPECT_EQ(skills::formatTimestamp(skills::Timestamp{c.seconds, c.nanos, true}), c.text);
    EXPECT_EQ(tokensRead(c.text), instant(c.seconds, c.nanos)) << c.text;
    EXPECT_EQ(manifestRead(c.text), instant(c.seconds, c.nanos)) << c.text;
  }
  EXPECT_EQ(auth::formatRfc3339(auth::TimePoint::max()), "2262-04-11T23:47:16.854775807Z");
  EXPECT_EQ(auth::formatRfc3339(auth::TimePoint::min()), "1677-09-21T00:12:43.145224192Z");
}

// The manifest writer takes any whole second; outside the years 0000 to 9999
// its text is no longer RFC 3339 (and no reader takes it back).
TEST(Rfc3339Writers, ManifestWriterPastTheFourDigitYears) {
  const WriteCase cases[] = {
      {-62167219200, 0, "0000-01-01T00:00:00Z"},
      {-62135596800, 0, "0001-01-01T00:00:00Z"},
      {253402300799, 999999999, "9999-12-31T23:59:59.999999999Z"},
      {-62167219200 - 1800, 0, "-001-12-31T23:30:00Z"},
      {253402300800, 0, "10000-01-01T00:00:00Z"},
  };
  for (const WriteCase& c : cases) {
    EXPECT_EQ(skills::formatTimestamp(skills::Timestamp{c.seconds, c.nanos, true}), c.text);
    EXPECT_EQ(core::formatRfc3339(core::Rfc3339Time{c.seconds, c.nanos}), c.text);
  }
}

// Every instant of the years 0000 to 9999 the writer gives reads back the
// same, either way of reading the fraction: instants a prime number of
// seconds apart, so days, months, leap years and times of day all vary.
TEST(Rfc3339Module, WrittenTimesReadBack) {
  constexpr int64_t kFirst = -62167219200, kLast = 253402300799;
  int checked = 0;
  for (int64_t s = kFirst; s <= kLast; s += 1'000'000'007) {
    for (int32_t nanos : {0, 1, 500'000'000, 999'999'999}) {
      const core::Rfc3339Time t{s, nanos};
      const std::string text = core::formatRfc3339(t);
      for (auto fraction : {core::Rfc3339Fraction::DotAnyLength, core::Rfc3339Fraction::DotOrCommaUpToNine}) {
        auto back = core::parseRfc3339(text, fraction);
        ASSERT_TRUE(back.has_value()) << text;
        ASSERT_EQ(*back, t) << text;
      }
      ++checked;
    }
  }
  for (const core::Rfc3339Time t : {core::Rfc3339Time{kFirst, 0}, core::Rfc3339Time{kLast, 999'999'999}})
    EXPECT_EQ(core::parseRfc3339(core::formatRfc3339(t), core::Rfc3339Fraction::DotAnyLength), t);
  EXPECT_GT(checked, 1000);
}

}  // namespace
}  // namespace vr
