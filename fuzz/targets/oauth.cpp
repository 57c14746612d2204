// The OAuth endpoints' answers (device code, token polling and refresh):
// JSON, form and other bodies read into fields or fail cleanly; form fields
// written out again read back the same; numbers read back as the same number;
// the integer fields of the device flow parse like Go's Atoi.
//
// Input: one byte picking the media type and a body-read failure, one byte of
// status, then the body.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "auth/device_flow.hpp"
#include "auth/oauth_response.hpp"
#include "targets/target.hpp"

namespace {

std::string formEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

VR_FUZZ_TARGET(oauth) {
  if (size < 2) return 0;
  static const char* const kTypes[] = {"application/json",
                                       "application/x-www-form-urlencoded",
                                       "Application/JSON; charset=utf-8",
                                       " application/x-www-form-urlencoded ;q=1",
                                       "text/plain",
                                       ""};
  vr::net::Response resp;
  resp.contentType = kTypes[(data[0] & 0x7f) % std::size(kTypes)];
  if (data[0] & 0x80) resp.bodyError = vr::core::Error("operation timed out");
  resp.status = 200 + data[1];
  resp.body.assign(reinterpret_cast<const char*>(data) + 2, size - 2);

  auto form = vr::auth::readFormResponse(resp);
  if (!form) return 0;
  VR_FUZZ_CHECK(form->status == resp.status, "status lost");
  auto token = vr::auth::accessToken(*form);
  VR_FUZZ_CHECK(token.has_value() == !form->get("access_token").empty(), "token without access_token");
  if (!token) VR_FUZZ_CHECK(token.error().message() == vr::auth::oauthErrorText(*form), "error text differs");

  // Form fields written as a form read back the same.
  std::string encoded;
  for (const auto& [k, v] : form->values) {
    if (!encoded.empty()) encoded += '&';
    encoded += formEscape(k) + "=" + formEscape(v);
  }
  vr::net::Response again;
  again.status = resp.status;
  again.contentType = "application/x-www-form-urlencoded";
  again.body = encoded;
  auto reread = vr::auth::readFormResponse(again);
  VR_FUZZ_CHECK(reread.has_value(), fmt::format("re-encoded form does not read: {}", encoded));
  VR_FUZZ_CHECK(reread->values == form->values, fmt::format("re-encoded form reads differently: {}", encoded));

  for (const auto& [k, v] : form->values) {
    // Numbers from JSON: the decimal text reads back as a finite double.
    if (auto n = vr::auth::parseDecimalInt(v)) {
      auto back = vr::auth::parseDecimalInt(fmt::format("{}", *n));
      VR_FUZZ_CHECK(back.has_value() && *back == *n, fmt::format("integer {} does not read back", v));
    }
  }
  if (auto n = vr::auth::parseDecimalInt(std::string(resp.body))) {
    VR_FUZZ_CHECK(fmt::format("{}", *n) == resp.body || resp.body.starts_with('+') || resp.body.starts_with("-0") ||
                      resp.body.starts_with('0'),
                  fmt::format("{} parsed as {}", resp.body, *n));
  }
  // A double's shortest decimal text reads back exactly.
  if (resp.body.size() == 8) {
    double d;
    std::memcpy(&d, resp.body.data(), sizeof d);
    if (std::isfinite(d)) {
      std::string text = vr::auth::shortestDecimal(d);
      VR_FUZZ_CHECK(std::strtod(text.c_str(), nullptr) == d, fmt::format("{} read back differently", text));
    }
  }
  return 0;
}
