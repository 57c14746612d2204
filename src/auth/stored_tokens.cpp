/*
 * Converts StoredTokens to and from the JSON kept in the credential store, and TimePoint to and
 * from RFC 3339 text through core/rfc3339. Encoding writes members in insertion order through
 * ordered_json. Decoding checks each member's type and then parses last_update, mapping the zero
 * time to an empty optional, so an empty lastUpdate survives a round trip.
 */
#include "auth/stored_tokens.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "core/rfc3339.hpp"
#include "core/strings.hpp"
#include "creds/json_error.hpp"
#include "net/json.hpp"

namespace vr::auth {

namespace {

constexpr int64_t kZeroTimeUnix = -62135596800;  // 0001-01-01T00:00:00Z

}  // namespace

std::string formatRfc3339(TimePoint t) {
  const int64_t ns = t.time_since_epoch().count();
  // C++ division truncates toward zero, so negative instants are adjusted: -1 ns first gives
  // seconds 0 and nanos -1, then seconds -1 and nanos 999999999.
  int64_t seconds = ns / 1'000'000'000;
  int64_t nanos = ns % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --seconds;
  }
  return core::formatRfc3339(core::Rfc3339Time{seconds, static_cast<int32_t>(nanos)});
}

core::Result<std::optional<TimePoint>> parseRfc3339(std::string_view s) {
  auto t = core::parseRfc3339(s, core::Rfc3339Fraction::DotAnyLength);
  if (!t) return core::fail(core::errorf("cannot parse {} as an RFC 3339 time", core::quote(s)));
  const int64_t unix = t->unixSeconds;
  if (unix == kZeroTimeUnix && t->nanos == 0) return std::optional<TimePoint>{};
  // One second below the largest whole-second count, so unix * 1e9 plus nanos (under 1e9) cannot
  // overflow int64.
  constexpr int64_t kMaxSec = std::numeric_limits<int64_t>::max() / 1'000'000'000 - 1;
  if (unix > kMaxSec) return std::optional<TimePoint>{TimePoint::max()};
  if (unix < -kMaxSec) return std::optional<TimePoint>{TimePoint::min()};
  return std::optional<TimePoint>{TimePoint{std::chrono::nanoseconds{unix * 1'000'000'000 + t->nanos}}};
}

core::Result<std::string> encodeStoredTokens(const StoredTokens& tokens) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  if (tokens.lastUpdate) doc["last_update"] = formatRfc3339(*tokens.lastUpdate);
  doc["access_token"] = tokens.accessToken;
  doc["refresh_token"] = tokens.refreshToken;
  doc["scope"] = tokens.scope;
  try {
    // nlohmann's dump throws on invalid UTF-8 in a string, and that is the only failure caught
    // here.
    return doc.dump();
  } catch (const nlohmann::json::exception& e) {
    return core::fail(core::Error(creds::jsonErrorReason(e)));
  }
}

core::Result<StoredTokens> decodeStoredTokens(const std::string& json) {
  nlohmann::json doc;
  try {
    doc = net::parseJson(json);
  } catch (const nlohmann::json::exception& e) {
    return core::fail(core::Error(creds::jsonErrorReason(e)));
  }
  if (!doc.is_object()) return core::fail(core::errorf("expected a JSON object, got {}", doc.type_name()));
  StoredTokens out;
  // Missing or null members leave the field untouched; any other non-string is an error naming the
  // key and its type.
  auto text = [&](const char* key, std::string& field) -> core::Status {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return {};
    if (!it->is_string()) return core::fail(core::errorf("member {} is a {}, not a string", key, it->type_name()));
    field = it->get<std::string>();
    return {};
  };
  for (auto [key, field] : {std::pair{"access_token", &out.accessToken}, std::pair{"refresh_token", &out.refreshToken},
                            std::pair{"scope", &out.scope}})
    if (auto st = text(key, *field); !st) return core::fail(st.error());
  std::string lastUpdate;
  // The type is checked first, and the second lookup tells a missing member from a present one.
  // That way a present "" still reaches parseRfc3339 and fails there.
  if (auto st = text("last_update", lastUpdate); !st) return core::fail(st.error());
  if (auto it = doc.find("last_update"); it != doc.end() && !it->is_null()) {
    auto t = parseRfc3339(lastUpdate);
    if (!t) return core::fail(t.error());
    out.lastUpdate = *t;
  }
  return out;
}

}  // namespace vr::auth
