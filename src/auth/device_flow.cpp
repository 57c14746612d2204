/*
 * Runs the OAuth device authorization flow. It asks the device-code endpoint for codes, shows the
 * user code, waits for Enter and opens the browser. It then polls the token endpoint until a
 * token, an error or the expiry. Time comes from the injected Clock, and durations are kept in
 * nanoseconds with saturating arithmetic, so huge server values clamp instead of overflowing.
 */
#include "auth/device_flow.hpp"

#include <cmath>
#include <limits>
#include <map>

#include "core/strings.hpp"

namespace vr::auth {

namespace {

using std::chrono::nanoseconds;

constexpr int64_t kMaxNanos = std::numeric_limits<int64_t>::max();

// kLimit is 9223372036 seconds, so 10000000000 seconds clamps to the largest count, and the
// negative side mirrors it.
nanoseconds secondsToNanos(int64_t s) {
  constexpr int64_t kLimit = kMaxNanos / 1'000'000'000;
  if (s > kLimit) return nanoseconds(kMaxNanos);
  if (s < -kLimit) return nanoseconds(-kMaxNanos);
  return nanoseconds(s * 1'000'000'000);
}

// On overflow the result's sign follows b: adding a huge positive wait pins to the maximum.
nanoseconds addSaturating(nanoseconds a, nanoseconds b) {
  int64_t r;
  if (__builtin_add_overflow(a.count(), b.count(), &r)) return nanoseconds(b.count() > 0 ? kMaxNanos : -kMaxNanos);
  return nanoseconds(r);
}

}  // namespace

// The error text takes the form strconv.Atoi: parsing "x": invalid syntax (or value out of range).
core::Result<int64_t> parseDecimalInt(const std::string& text) {
  auto value = core::parseDecimal(text);
  if (value) return *value;
  return core::fail(
      core::errorf("strconv.Atoi: parsing {}: {}", core::quote(text),
                   value.error() == core::DecimalFault::Syntax ? "invalid syntax" : "value out of range"));
}

// Rounds up interval × multiplier, so 5 s at 1.2 gives 6 s. NaN, zero or negative gives 0, and
// anything at or above the maximum clamps.
nanoseconds pollWait(nanoseconds interval, double multiplier) {
  double wait = std::ceil(static_cast<double>(interval.count()) * multiplier);
  if (!(wait > 0)) return nanoseconds(0);
  if (wait >= static_cast<double>(kMaxNanos)) return nanoseconds(kMaxNanos);
  return nanoseconds(static_cast<int64_t>(wait));
}

// A whole percent, for example 99.6 gives "100". NaN and infinities, as from a zero wall interval,
// are spelled out.
std::string formatDriftPercent(double percent) {
  if (std::isnan(percent)) return "NaN";
  if (std::isinf(percent)) return percent > 0 ? "+Inf" : "-Inf";
  return fmt::format("{:.0f}", percent);
}

// Without an HTTP client this fails with kNoHttpClient and sends nothing.
core::Result<net::Response> DeviceFlow::post(const std::string& url,
                                             const std::map<std::string, std::string>& fields) const {
  if (http == nullptr) return core::fail(core::Error(net::kNoHttpClient));
  return http->postForm(url, fields);
}

core::Result<Token> DeviceFlow::run() {
  auto codeResp = post(deviceCodeUrl, {{"client_id", clientId}, {"scope", core::joinStrings(scopes, " ")}});
  if (!codeResp) return core::fail(codeResp.error());
  auto code = readFormResponse(*codeResp);
  if (!code) return core::fail(code.error());

  // verification_url is used only when verification_uri is missing or empty.
  std::string verificationUri = code->get("verification_uri");
  if (verificationUri.empty()) verificationUri = code->get("verification_url");
  const int status = code->status;
  const std::string errorCode = code->get("error");
  // These answers mean the server offers no device flow; any other non-200 status becomes the
  // OAuth error text.
  if (status == 401 || status == 403 || status == 404 || status == 422 || (status == 200 && verificationUri.empty()) ||
      (status == 400 && (errorCode == "device_flow_disabled" || errorCode == "unauthorized_client")))
    return core::fail(core::Error(kDeviceFlowNotSupported));
  if (status != 200) return core::fail(core::Error(oauthErrorText(*code)));

  const std::string intervalText = code->get("interval");
  auto intervalSeconds = parseDecimalInt(intervalText);
  if (!intervalSeconds)
    return core::fail(
        core::errorf("could not parse interval={} as integer: {}", core::quote(intervalText), intervalSeconds.error()));
  const std::string expiresText = code->get("expires_in");
  auto expiresSeconds = parseDecimalInt(expiresText);
  if (!expiresSeconds)
    return core::fail(
        core::errorf("could not parse expires_in={} as integer: {}", core::quote(expiresText), expiresSeconds.error()));
  const std::string deviceCode = code->get("device_code");
  const std::string userCode = code->get("user_code");

  *out << fmt::format("First, copy your one-time code: {}\n", core::escapeControls(userCode));
  *out << "Then press [Enter] to continue in the web browser... ";
  // Flushed so the prompt shows before the blocking read.
  out->flush();
  // Any line, end of input or a read error goes on; the line itself is
  // dropped as it is read.
  core::readLine(*in, 0);

  openBrowser(verificationUri);

  // Polling starts at the server's interval × 1.2. One slow_down is allowed, and the deadline is
  // now plus expires_in.
  nanoseconds interval = secondsToNanos(*intervalSeconds);
  double multiplier = 1.2;
  bool slowedDown = false;
  const nanoseconds deadline = addSaturating(clock.monotonicNow(), secondsToNanos(*expiresSeconds));
  for (;;) {
    const nanoseconds wait = pollWait(interval, multiplier);
    const nanoseconds monoBefore = clock.monotonicNow();
    const TimePoint wallBefore = clock.wallNow();
    // If the next wait would pass the deadline, the remaining time is slept and the flow fails
    // without polling.
    if (addSaturating(monoBefore, wait) > deadline) {
      if (deadline > monoBefore) clock.sleep(deadline - monoBefore);
      return core::fail(core::Error("context deadline exceeded"));
    }
    clock.sleep(wait);
    // Both elapsed times cover only the sleep, for the drift check below.
    const nanoseconds monoElapsed = clock.monotonicNow() - monoBefore;
    const nanoseconds wallElapsed = clock.wallNow() - wallBefore;

    auto resp = post(tokenUrl, {{"client_id", clientId},
                                {"device_code", deviceCode},
                                {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}});
    if (!resp) return core::fail(resp.error());
    auto form = readFormResponse(*resp);
    if (!form) return core::fail(form.error());
    auto token = accessToken(*form);
    if (token) return token;

    const std::string oauthError = form->get("error");
    if (oauthError == "authorization_pending") continue;
    // A second slow_down fails with the drift. For example, monotonic 6 s against wall 3 s gives
    // 100%.
    if (oauthError == "slow_down") {
      if (slowedDown) {
        const double drift =
            100.0 * static_cast<double>((monoElapsed - wallElapsed).count()) / static_cast<double>(wallElapsed.count());
        return core::fail(
            core::errorf("too many slow_down responses; detected clock drift of roughly {}% between monotonic and wall "
                         "clocks; please ensure your system clock is accurate",
                         formatDriftPercent(drift)));
      }
      slowedDown = true;
      auto newInterval = parseDecimalInt(form->get("interval"));
      // Takes the server's positive interval, else the old interval plus 5 s, and polls from now
      // on at × 1.4.
      interval = newInterval && *newInterval > 0 ? secondsToNanos(*newInterval)
                                                 : addSaturating(interval, std::chrono::seconds(5));
      multiplier = 1.4;
      continue;
    }
    // Any other answer, including an empty error, fails with accessToken's own error.
    return core::fail(token.error());
  }
}

}  // namespace vr::auth
