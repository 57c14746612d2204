/*
 * Parses and formats RFC 3339 time stamps as Unix seconds plus nanoseconds. Parsing reads
 * fixed-width fields, checks their ranges against the calendar, takes an optional fraction and a
 * required Z or numeric offset, then converts to UTC seconds through a day count. Formatting
 * always writes UTC with Z and trims trailing zeros from the fraction.
 */
#include "core/rfc3339.hpp"

#include <chrono>

#include <fmt/format.h>

#include "core/strings.hpp"

namespace vr::core {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months 13 and 14 of the previous year, so the leap day falls at
  // the end of the shifted year.
  y -= m <= 2;
  // Floor division into 400-year eras, negative years included.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4·146097 + 135080 −
  // 719468 gives 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysIn(int64_t y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m is 1 to 12 here, because parseRfc3339 checks the month before calling.
  return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `n` decimal digits at `pos`.
bool digits(std::string_view s, size_t& pos, size_t n, int64_t& out) {
  // Too few bytes left fails before any parsing.
  if (pos + n > s.size()) return false;
  auto value = core::parseUnsignedDecimal(s.substr(pos, n));  // n is at most 4: no range fault
  if (!value) return false;
  out = static_cast<int64_t>(*value);
  pos += n;
  return true;
}

bool expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// The fraction after its separator: nanoseconds, or nullopt when refused.
std::optional<int32_t> fractionAt(std::string_view s, size_t& pos, Rfc3339Fraction fraction) {
  const size_t start = pos;
  int64_t nanos = 0;
  int64_t scale = 100'000'000;
  // Each digit is weighted by a shrinking scale: ".25" gives 2·100000000 + 5·10000000 = 250000000
  // ns; after nine digits the scale is 0.
  while (pos < s.size() && isDigit(s[pos])) {
    nanos += (s[pos] - '0') * scale;  // digits past the ninth add nothing
    scale /= 10;
    ++pos;
  }
  const size_t n = pos - start;
  // A separator with no digits after it is refused.
  if (n == 0) return std::nullopt;
  // Only the dot-or-comma mode caps the count at nine; the other mode accepts longer fractions and
  // ignores the extra digits.
  if (fraction == Rfc3339Fraction::DotOrCommaUpToNine && n > 9) return std::nullopt;
  return static_cast<int32_t>(nanos);
}

}  // namespace

std::optional<Rfc3339Time> parseRfc3339(std::string_view s, Rfc3339Fraction fraction) {
  size_t pos = 0;
  int64_t year, month, day, hour, minute, second;
  if (!digits(s, pos, 4, year) || !expect(s, pos, '-') || !digits(s, pos, 2, month) || !expect(s, pos, '-') ||
      !digits(s, pos, 2, day) || !expect(s, pos, 'T') || !digits(s, pos, 2, hour) || !expect(s, pos, ':') ||
      !digits(s, pos, 2, minute) || !expect(s, pos, ':') || !digits(s, pos, 2, second))
    return std::nullopt;
  // The day is checked against its month in its year, so 2023-02-29 fails and 2024-02-29 passes;
  // hour 24 and second 60 are refused.
  if (month < 1 || month > 12 || day < 1 || day > daysIn(year, static_cast<unsigned>(month)) || hour > 23 ||
      minute > 59 || second > 59)
    return std::nullopt;
  int32_t nanos = 0;
  // A comma starts a fraction only in DotOrCommaUpToNine mode.
  if (pos < s.size() && (s[pos] == '.' || (s[pos] == ',' && fraction == Rfc3339Fraction::DotOrCommaUpToNine))) {
    ++pos;
    auto f = fractionAt(s, pos, fraction);
    if (!f) return std::nullopt;
    nanos = *f;
  }
  int64_t offset = 0;
  // Z means offset zero; the empty branch only consumes it.
  if (expect(s, pos, 'Z')) {
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int64_t oh, om;
    if (!digits(s, pos, 2, oh) || !expect(s, pos, ':') || !digits(s, pos, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    // The offset is subtracted to reach UTC: 10:00+02:00 becomes 08:00Z.
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  // Any trailing bytes are refused.
  if (pos != s.size()) return std::nullopt;
  const int64_t unix = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                       hour * 3600 + minute * 60 + second - offset;
  return Rfc3339Time{unix, nanos};
}

std::string formatRfc3339(const Rfc3339Time& t) {
  using namespace std::chrono;
  // Division truncates toward zero, so negative seconds are shifted: -1 gives days -1 and rem
  // 86399, that is 1969-12-31T23:59:59Z.
  int64_t days = t.unixSeconds / 86400;
  int64_t rem = t.unixSeconds % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  const year_month_day ymd{sys_days{std::chrono::days{days}}};
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), rem / 3600,
                                rem / 60 % 60, rem % 60);
  if (t.nanos != 0) {
    // Nine digits with trailing zeros cut, so 250000000 ns prints as .25.
    std::string frac = fmt::format("{:09d}", t.nanos);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  out += 'Z';
  return out;
}

}  // namespace vr::core
