// RFC 3339 times ("2026-01-02T03:04:05.5Z"): the one reader and writer of the
// times the program keeps in its files (the stored token record's
// last_update, the sync manifest's lastSyncedAt).
//
// Reading takes "YYYY-MM-DDTHH:MM:SS", an optional fraction, then "Z" or a
// numeric offset "+HH:MM" / "-HH:MM" (hours 00 to 23, minutes 00 to 59), and
// nothing else: "T" and "Z" upper case only, no space, no leading or trailing
// text. The date is checked against the proleptic Gregorian calendar (years
// 0000 to 9999, 29 February only in leap years), the clock against 00:00:00
// to 23:59:59 (no leap second ":60"). The time is normalised to UTC; an offset
// may carry it out of the years 0000 to 9999 ("0000-01-01T00:30:00+01:00" is
// a second of the year -1).
//
// The two files have always read the fraction differently, so the reader
// takes the way to read it (Rfc3339Fraction):
//
//   text after the seconds        DotAnyLength       DotOrCommaUpToNine
//   ".5"                          0.5 s              0.5 s
//   ",5"                          refused            0.5 s
//   ".1234567891" (ten digits)    0.123456789 s      refused
//   "." or "," without a digit    refused            refused
//
// What a caller does with the result (the token record's zero time, its
// clock's range) stays with the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vr::core {

// An instant in UTC.
struct Rfc3339Time {
  int64_t unixSeconds = 0;  // whole seconds since 1970-01-01T00:00:00Z, rounded down
  int32_t nanos = 0;        // 0 to 999999999
  bool operator==(const Rfc3339Time&) const = default;
};

enum class Rfc3339Fraction {
  // "." and one or more digits, as many as given; digits past the ninth are
  // dropped (not rounded). The stored token record is read this way.
  DotAnyLength,
  // "." or "," and one to nine digits; more digits are refused. The sync
  // manifest is read this way.
  DotOrCommaUpToNine,
};

// The instant `text` names, or nullopt when it is not an RFC 3339 time by the
// rules above and `fraction`.
std::optional<Rfc3339Time> parseRfc3339(std::string_view text, Rfc3339Fraction fraction);

// UTC with the suffix "Z"; the fraction with up to nine digits, trailing zeros
// dropped, left out when zero ("2026-01-02T03:04:05.5Z"). The year is written
// with at least four digits: an instant before the year 0000 gives a minus and
// three digits ("-001-12-31T23:30:00Z"), one after 9999 five digits; neither
// reads back.
std::string formatRfc3339(const Rfc3339Time& t);

}  // namespace vr::core
