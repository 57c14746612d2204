// Reading the answers of the OAuth endpoints (device code, token polling and
// refresh alike) into name/value fields.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "net/http.hpp"

namespace vr::auth {

struct FormResponse {
  int status = 0;
  std::map<std::string, std::string> values;
  // The field's value, or "" when absent.
  std::string get(const std::string& name) const;
};

// A JSON body (media type application/json) must be one JSON object: string
// members are taken as they are, numbers become their shortest decimal text
// without an exponent, other members are ignored. A form body
// (application/x-www-form-urlencoded) gives its fields, the first of repeated
// names winning. Any other body gives no fields. Errors (the request counts as
// failed): a JSON body that is not an object, a malformed form body, a body
// cut short.
core::Result<FormResponse> readFormResponse(const net::Response& resp);

struct Token {
  std::string accessToken;
  std::string refreshToken;
  std::string tokenType;
  std::string scope;
};

// The token when `access_token` is not empty; otherwise the OAuth error text:
// "%s (%s)" with error_description and error, else the error code alone, else
// "HTTP %d" with the status.
core::Result<Token> accessToken(const FormResponse& resp);

// The OAuth error text described above.
std::string oauthErrorText(const FormResponse& resp);

// Go's %g-free float text: the shortest decimal that reads back as `v`, never
// with an exponent ("1e21" gives "1000000000000000000000").
std::string shortestDecimal(double v);

}  // namespace vr::auth
