// core::parseDecimal, the one reader of decimal integers (the device flow's
// interval and expiry, the configure dialogue's choice), and its unsigned
// counterpart (header numbers, fixed-width date fields, trash folder names).
#include <gtest/gtest.h>

#include <cstdint>

#include "core/strings.hpp"

namespace vr::core {
namespace {

// An accepted text is an optional single + or - followed by ASCII digits. Any number of leading
// zeros is allowed, so 32 digits ending in 1 read as 1, and "-0" reads as 0. Both ends of the
// signed 64-bit range are accepted exactly.
TEST(ParseDecimal, AcceptsASignAndDigitsThatFit) {
  const std::pair<std::string_view, int64_t> accepted[] = {
      {"0", 0},
      {"7", 7},
      {"+7", 7},
      {"-7", -7},
      {"-0", 0},
      {"007", 7},
      {"900", 900},
      {"9223372036854775807", INT64_MAX},
      {"+9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"00000000000000000000000000000001", 1},
  };
  for (const auto& [text, want] : accepted) {
    auto got = parseDecimal(text);
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_EQ(*got, want) << text;
  }
}

// Syntax covers an empty text, a lone sign, two signs, spaces, separators, hex, fractions,
// exponents, non-ASCII digits and an embedded NUL byte. The NUL case uses a string_view of length
// 2, so the NUL is part of the text. Form is judged over the whole text before size: "99…9x" is
// Syntax even though its digits alone would be Range.
TEST(ParseDecimal, RefusesEverythingElseSyntaxBeforeRange) {
  const std::pair<std::string_view, DecimalFault> refused[] = {
      {"", DecimalFault::Syntax},
      {"+", DecimalFault::Syntax},
      {"-", DecimalFault::Syntax},
      {"+-1", DecimalFault::Syntax},
      {" 1", DecimalFault::Syntax},
      {"1 ", DecimalFault::Syntax},
      {"1_000", DecimalFault::Syntax},
      {"0x1F", DecimalFault::Syntax},
      {"1.5", DecimalFault::Syntax},
      {"1e3", DecimalFault::Syntax},
      {"\xd9\xa1", DecimalFault::Syntax},  // ARABIC-INDIC DIGIT ONE
      {std::string_view("1\0", 2), DecimalFault::Syntax},
      // Past the range; a fault of form anywhere in the text comes first.
      {"9223372036854775808", DecimalFault::Range},
      {"-9223372036854775809", DecimalFault::Range},
      {"18446744073709551616", DecimalFault::Range},
      {"99999999999999999999999999999", DecimalFault::Range},
      {"99999999999999999999999999999x", DecimalFault::Syntax},
  };
  for (const auto& [text, want] : refused) {
    auto got = parseDecimal(text);
    // The streamed message is built only when the assertion fails, that is when got holds a value,
    // so *got reads a value that exists.
    ASSERT_FALSE(got.has_value()) << testing::PrintToString(std::string(text)) << " gave " << *got;
    EXPECT_EQ(got.error(), want) << testing::PrintToString(std::string(text));
  }
}

// The unsigned reader takes no sign at all, so "+7" and even "-0" are Syntax. Leading zeros are
// still allowed up to UINT64_MAX, and one more than that is Range.
TEST(ParseUnsignedDecimal, DigitsOnlyUpToTheLargestUnsigned) {
  // Storing std::expected as the expected answer lets a single EXPECT_EQ check both the value and
  // the kind of fault.
  const std::pair<std::string_view, std::expected<uint64_t, DecimalFault>> cases[] = {
      {"0", 0},
      {"007", 7},
      {"2026", 2026},
      {"18446744073709551615", UINT64_MAX},
      {"00000000000000000000018446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::unexpected(DecimalFault::Range)},
      {"99999999999999999999999999999", std::unexpected(DecimalFault::Range)},
      {"", std::unexpected(DecimalFault::Syntax)},
      {"+7", std::unexpected(DecimalFault::Syntax)},
      {"-0", std::unexpected(DecimalFault::Syntax)},
      {" 7", std::unexpected(DecimalFault::Syntax)},
      {"7 ", std::unexpected(DecimalFault::Syntax)},
      {"1.0", std::unexpected(DecimalFault::Syntax)},
      {"99999999999999999999999999999x", std::unexpected(DecimalFault::Syntax)},
      {std::string_view("1\0", 2), std::unexpected(DecimalFault::Syntax)},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(parseUnsignedDecimal(text), want) << testing::PrintToString(std::string(text));
}

}  // namespace
}  // namespace vr::core
