// The OAuth 2.0 device authorization grant (RFC 8628) as this program runs it:
// ask for a device code, show the user code, open the verification page,
// and poll the token endpoint until the user has approved.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "auth/clock.hpp"
#include "auth/oauth_response.hpp"
#include "core/input.hpp"
#include "core/output.hpp"
#include "net/http.hpp"

namespace vr::auth {

// Refusal of a Registry that does not offer the grant.
inline constexpr const char* kDeviceFlowNotSupported = "device flow not supported";

struct DeviceFlow {
  std::string deviceCodeUrl;
  std::string tokenUrl;
  std::string clientId;
  std::vector<std::string> scopes;
  net::HttpClient* http = nullptr;  // null: every request fails with kNoHttpClient
  // Called with the verification URI; always lets the grant go on.
  std::function<void(const std::string&)> openBrowser;
  // The code prompt's streams (standard input and output in the program).
  core::Input* in = nullptr;
  core::Output* out = nullptr;
  Clock clock = Clock::system();

  // Runs the whole grant. Errors carry the texts of the grant: "device flow
  // not supported", "could not parse interval=%q as integer: %s", "could not
  // parse expires_in=%q as integer: %s", the OAuth error text, a transport
  // failure's text, "too many slow_down responses; ..." and "context deadline
  // exceeded" when expires_in seconds pass while polling.
  core::Result<Token> run();

  // POSTs the form `fields` to `url` through `http`.
  core::Result<net::Response> post(const std::string& url, const std::map<std::string, std::string>& fields) const;
};

// Go's strconv.Atoi: an optional sign and decimal digits fitting 64 bits.
// Errors: "strconv.Atoi: parsing %q: invalid syntax" / "value out of range".
core::Result<int64_t> parseDecimalInt(const std::string& text);

// The wait before a poll: interval x multiplier, rounded up to the nanosecond.
std::chrono::nanoseconds pollWait(std::chrono::nanoseconds interval, double multiplier);

// The clock-drift percentage text of the second slow_down, printed like Go's
// %.0f (so infinities print as +Inf / -Inf and NaN as NaN).
std::string formatDriftPercent(double percent);

}  // namespace vr::auth
