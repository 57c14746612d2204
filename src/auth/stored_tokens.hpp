// The persisted token record: what the credential store keeps for one
// Registry, as compact JSON.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace vr::auth {

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

struct StoredTokens {
  // When the tokens were obtained; empty is the zero time (tokens count as stale).
  std::optional<TimePoint> lastUpdate;
  std::string accessToken;
  std::string refreshToken;
  std::string scope;

  bool operator==(const StoredTokens&) const = default;
};

// Compact JSON with members last_update, access_token, refresh_token, scope in
// that order; last_update is left out when empty. Fails only on text that is
// not valid UTF-8.
core::Result<std::string> encodeStoredTokens(const StoredTokens& tokens);

// Reads the JSON written above: unknown members are ignored, missing ones stay
// empty, a null member counts as missing. Anything but a JSON object, a member
// of the wrong type or a malformed last_update is an error.
core::Result<StoredTokens> decodeStoredTokens(const std::string& json);

// RFC 3339 in UTC with up to nine fraction digits, trailing zeros dropped, and
// the suffix Z ("2026-01-02T03:04:05.5Z"); see core/rfc3339.hpp.
std::string formatRfc3339(TimePoint t);

// Parses an RFC 3339 timestamp with any offset (core/rfc3339.hpp, the fraction
// read as Rfc3339Fraction::DotAnyLength: any number of digits after ".",
// nanoseconds kept). The zero time "0001-01-01T00:00:00Z" gives an empty
// optional; instants outside the range of TimePoint are clamped to it.
core::Result<std::optional<TimePoint>> parseRfc3339(std::string_view text);

}  // namespace vr::auth
