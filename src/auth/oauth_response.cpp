/*
 * Turns the HTTP answer of an OAuth endpoint into a FormResponse of name/value strings, with the
 * decoder chosen by the media type. A JSON object keeps its string members and turns its numbers
 * into exponent-free text through shortestDecimal. A URL-encoded form is split on "&" and "=" and
 * then percent-unescaped. accessToken and oauthErrorText then read only that map and the status,
 * so an empty access_token becomes an error built from error_description, error or the HTTP
 * status.
 */
#include "auth/oauth_response.hpp"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/strings.hpp"
#include "creds/json_error.hpp"
#include "net/json.hpp"

namespace vr::auth {

namespace {

// The media type without parameters, lower-cased.
std::string mediaType(const std::string& contentType) {
  // Parameters after ";" are cut before trimming and lower-casing, so "Application/JSON;
  // charset=utf-8" matches "application/json".
  std::string_view t = contentType;
  if (auto semi = t.find(';'); semi != std::string_view::npos) t = t.substr(0, semi);
  return core::toLowerAscii(core::trimSpace(t));
}

// Returns -1 for anything but a hex digit, and unescapeFormPart takes that as a malformed escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" becomes a space and "%XY" becomes the byte with that hex value, so "a%2Bb+c" gives "a+b c".
// A "%" without two hex digits after it fails, quoting at most three characters from the "%" on; a
// trailing "%4" is quoted as "%4".
core::Result<std::string> unescapeFormPart(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // A digit past the end counts as -1, so a cut-off escape takes the same error path as a bad
      // digit.
      int hi = i + 1 < s.size() ? hexValue(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? hexValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0)
        return core::fail(
            core::errorf("invalid URL escape {}", core::quote(s.substr(i, std::min<size_t>(3, s.size() - i)))));
      out += static_cast<char>(hi * 16 + lo);
      // Skips both hex digits; the loop's ++i then moves past the escape.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Each pair is split at its first "=" only, so "a=b=c" gives key "a" with value "b=c". A pair
// without "=" is a key with an empty value, and the empty pairs of "a=1&&b=2" are skipped.
core::Result<std::map<std::string, std::string>> parseForm(std::string_view body) {
  std::map<std::string, std::string> values;
  for (const std::string& pair : core::split(body, "&")) {
    if (pair.empty()) continue;
    std::string_view p = pair;
    std::string_view rawKey = p, rawValue;
    if (auto eq = p.find('='); eq != std::string_view::npos) {
      rawKey = p.substr(0, eq);
      rawValue = p.substr(eq + 1);
    }
    auto key = unescapeFormPart(rawKey);
    if (!key) return core::fail(key.error());
    auto value = unescapeFormPart(rawValue);
    if (!value) return core::fail(value.error());
    // emplace leaves an existing key alone, which is what makes the first occurrence win.
    values.emplace(*key, *value);  // the first of repeated names wins
  }
  return values;
}

}  // namespace

// For example, 0.0015 comes out of to_chars as "1.5e-03", giving digits "15", exponent -3 and
// point -2, hence "0.0015". For 12.5 the text "1.25e+01" gives point 2 and the output "12.5".
std::string shortestDecimal(double v) {
  if (!std::isfinite(v)) return fmt::format("{}", v);
  // The shortest digits that read back as v (scientific form), then laid out
  // without an exponent, padding with zeros as Go's FormatFloat(v, 'f', -1) does.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  // A leading "+" is stepped over because from_chars rejects it, while a "-" is read as part of
  // the number.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
  // digits = d1 d2 ... dn, value = 0.d1...dn x 10^(exponent + 1)
  const int point = exponent + 1;
  // A point at or before the first digit needs leading zeros, a point past the last digit needs
  // trailing zeros, and otherwise the digits are split at the point.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

std::string FormResponse::get(const std::string& name) const {
  auto it = values.find(name);
  return it == values.end() ? std::string() : it->second;
}

core::Result<FormResponse> readFormResponse(const net::Response& resp) {
  FormResponse out;
  // The status is kept even when no fields are read, so oauthErrorText can still fall back to
  // "HTTP %d".
  out.status = resp.status;
  const std::string type = mediaType(resp.contentType);
  if (type == "application/json") {
    // A truncated body fails only for the two decoded media types; other bodies are ignored
    // anyway.
    if (resp.bodyError) return core::fail(core::errorf("failed to read response body: {}", *resp.bodyError));
    nlohmann::json doc;
    try {
      doc = net::parseJson(resp.body);
    } catch (const nlohmann::json::exception& e) {
      return core::fail(
          core::errorf("failed to decode JSON response: {}", core::escapeControls(creds::jsonErrorReason(e))));
    }
    if (!doc.is_object())
      return core::fail(
          core::errorf("failed to decode JSON response: expected a JSON object, got {}", doc.type_name()));
    // Booleans, nulls, arrays and nested objects are skipped, so they read back as absent ("").
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      const auto& v = it.value();
      if (v.is_string())
        out.values[it.key()] = v.get<std::string>();
      else if (v.is_number())
        out.values[it.key()] = shortestDecimal(v.get<double>());
    }
  } else if (type == "application/x-www-form-urlencoded") {
    if (resp.bodyError) return core::fail(core::errorf("failed to read response body: {}", *resp.bodyError));
    auto values = parseForm(resp.body);
    if (!values) return core::fail(core::errorf("failed to decode form response: {}", values.error()));
    out.values = std::move(*values);
  }
  // Any other body has been read to its end by the client and is discarded.
  return out;
}

// Preference order: description with its code, then the code alone, then the HTTP status.
std::string oauthErrorText(const FormResponse& resp) {
  // Both come from the server and end up on the terminal: cut, then escaped.
  std::string code = core::cutQuoted(resp.get("error"));
  std::string description = core::cutQuoted(resp.get("error_description"));
  if (!description.empty())
    return fmt::format("{} ({})", core::escapeControls(description), core::escapeControls(code));
  if (!code.empty()) return core::escapeControls(code);
  return fmt::format("HTTP {}", resp.status);
}

core::Result<Token> accessToken(const FormResponse& resp) {
  Token t;
  t.accessToken = resp.get("access_token");
  // Only an empty access_token counts as failure, whatever the status; a 200 without the field
  // also fails.
  if (t.accessToken.empty()) return core::fail(core::Error(oauthErrorText(resp)));
  t.refreshToken = resp.get("refresh_token");
  t.tokenType = resp.get("token_type");
  t.scope = resp.get("scope");
  return t;
}

}  // namespace vr::auth
