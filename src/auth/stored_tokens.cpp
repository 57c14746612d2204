#include "auth/stored_tokens.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "core/strings.hpp"
#include "net/json.hpp"
#include "creds/json_error.hpp"

namespace vr::auth {

namespace {

using namespace std::chrono;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysIn(int64_t y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Reads exactly `n` decimal digits at `pos`.
bool digits(std::string_view s, size_t& pos, size_t n, int64_t& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += n;
  return true;
}

bool expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

constexpr int64_t kZeroTimeUnix = -62135596800;  // 0001-01-01T00:00:00Z

}  // namespace

std::string formatRfc3339(TimePoint t) {
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const auto inDay = t - day;
  const int64_t ns = inDay.count();
  const int64_t secOfDay = ns / 1'000'000'000;
  int64_t frac = ns % 1'000'000'000;
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                secOfDay / 3600, secOfDay / 60 % 60, secOfDay % 60);
  if (frac != 0) {
    std::string digitsText = fmt::format("{:09d}", frac);
    while (digitsText.back() == '0') digitsText.pop_back();
    out += '.';
    out += digitsText;
  }
  out += 'Z';
  return out;
}

core::Result<std::optional<TimePoint>> parseRfc3339(std::string_view s) {
  auto bad = [&] { return core::fail(core::errorf("cannot parse {} as an RFC 3339 time", core::quote(s))); };
  size_t pos = 0;
  int64_t year, month, day, hour, minute, second;
  if (!digits(s, pos, 4, year) || !expect(s, pos, '-') || !digits(s, pos, 2, month) || !expect(s, pos, '-') ||
      !digits(s, pos, 2, day) || !expect(s, pos, 'T') || !digits(s, pos, 2, hour) || !expect(s, pos, ':') ||
      !digits(s, pos, 2, minute) || !expect(s, pos, ':') || !digits(s, pos, 2, second))
    return bad();
  if (month < 1 || month > 12 || day < 1 || day > daysIn(year, static_cast<unsigned>(month)) || hour > 23 ||
      minute > 59 || second > 59)
    return bad();
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    int64_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;  // digits past the ninth add nothing
      scale /= 10;
      ++pos;
    }
    if (pos == start) return bad();
  }
  int64_t offset = 0;
  if (expect(s, pos, 'Z')) {
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int64_t oh, om;
    if (!digits(s, pos, 2, oh) || !expect(s, pos, ':') || !digits(s, pos, 2, om) || oh > 23 || om > 59) return bad();
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();

  const int64_t unix =
      daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
      minute * 60 + second - offset;
  if (unix == kZeroTimeUnix && nanos == 0) return std::optional<TimePoint>{};
  constexpr int64_t maxSec = std::numeric_limits<int64_t>::max() / 1'000'000'000 - 1;
  if (unix > maxSec) return std::optional<TimePoint>{TimePoint::max()};
  if (unix < -maxSec) return std::optional<TimePoint>{TimePoint::min()};
  return std::optional<TimePoint>{TimePoint{nanoseconds{unix * 1'000'000'000 + nanos}}};
}

core::Result<std::string> encodeStoredTokens(const StoredTokens& tokens) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  if (tokens.LastUpdate) doc["last_update"] = formatRfc3339(*tokens.LastUpdate);
  doc["access_token"] = tokens.AccessToken;
  doc["refresh_token"] = tokens.RefreshToken;
  doc["scope"] = tokens.Scope;
  try {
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
  auto text = [&](const char* key, std::string& field) -> core::Status {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return {};
    if (!it->is_string()) return core::fail(core::errorf("member {} is a {}, not a string", key, it->type_name()));
    field = it->get<std::string>();
    return {};
  };
  for (auto [key, field] : {std::pair{"access_token", &out.AccessToken}, std::pair{"refresh_token", &out.RefreshToken},
                            std::pair{"scope", &out.Scope}})
    if (auto st = text(key, *field); !st) return core::fail(st.error());
  std::string lastUpdate;
  if (auto st = text("last_update", lastUpdate); !st) return core::fail(st.error());
  if (auto it = doc.find("last_update"); it != doc.end() && !it->is_null()) {
    auto t = parseRfc3339(lastUpdate);
    if (!t) return core::fail(t.error());
    out.LastUpdate = *t;
  }
  return out;
}

}  // namespace vr::auth
