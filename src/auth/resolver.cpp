/*
 * Wires a resolver to its credential store, endpoints and device flow, and turns stored tokens
 * into usable ones. Every token path goes through resolveCached: read the store, decode, then
 * return the record if fresh or else refresh it with refreshFlow. login falls back to the device
 * flow when resolveCached reports not logged in. While it runs, keepStoreError_ makes storeTokens
 * keep a store failure in storeError_ instead of printing it, so the failure becomes login's
 * result.
 */
#include "auth/resolver.hpp"

#include <utility>

#include "core/strings.hpp"
#include "creds/errors.hpp"
#include "creds/store.hpp"
#include "platform/browser.hpp"

namespace vr::auth {

std::unique_ptr<RegistryTokenResolver> makeRegistryTokenResolver(const net::BaseUrl& authBaseUrl,
                                                                 const std::vector<std::string>& scopes,
                                                                 const std::string& registryDir, bool fileOnly,
                                                                 std::shared_ptr<core::Logger> logger,
                                                                 net::HttpClient* http) {
  auto r = std::make_unique<RegistryTokenResolver>();
  r->logger = std::move(logger);
  r->creds = std::make_unique<creds::Store>(
      creds::makeStore("velmor-registry:" + authBaseUrl.text(), kKeyringUser, registryDir, fileOnly));
  r->deviceCodeUrl = authBaseUrl.withPath("/auth/oauth2/device/code").text();
  r->tokenUrl = authBaseUrl.withPath("/auth/oauth2/token").text();
  r->scopes = scopes;
  r->browserOpener = platform::openBrowser;

  // The flow keeps its own copies of the URLs and scopes; refreshFlow posts to the resolver's
  // tokenUrl, not flow.tokenUrl.
  r->flow.deviceCodeUrl = r->deviceCodeUrl;
  r->flow.tokenUrl = r->tokenUrl;
  r->flow.clientId = kClientId;
  r->flow.scopes = scopes;
  r->flow.http = http;
  // The raw pointer stays valid because the resolver lives behind the returned unique_ptr and
  // cannot be copied or moved.
  RegistryTokenResolver* self = r.get();
  r->flow.openBrowser = [self](const std::string& url) {
    // browserOpener is looked up at call time, so replacing it after construction takes effect;
    // its failure only prints and the grant goes on.
    if (auto st = self->browserOpener(url); !st)
      self->logger->printf(
          "\nCould not open a browser automatically.\nOpen {} in a browser and enter the code above. Waiting for "
          "authorization...\n",
          core::escapeControls(url));
  };
  return r;
}

core::Result<std::string> RegistryTokenResolver::getAccessToken() {
  auto tokens = resolveCached();
  if (!tokens) return core::fail(tokens.error());
  return tokens->accessToken;
}

core::Result<StoredTokens> RegistryTokenResolver::resolveCached() {
  auto data = creds->read();
  if (!data) {
    // Only a missing entry becomes kErrNotLoggedIn; other store errors pass through unchanged.
    if (core::is(data.error(), creds::kErrCredentialsNotExist)) return core::fail(core::Error(kErrNotLoggedIn));
    return core::fail(data.error());
  }
  auto tokens = decodeStoredTokens(*data);
  // The decode error's detail is dropped; a corrupt record reads as not logged in.
  if (!tokens) return core::fail(core::Error(kErrNotLoggedIn));
  const TimePoint now = flow.clock.wallNow();
  // Fresh while lastUpdate + 59 minutes is strictly later than now; the zero
  // time is always stale. Compared without overflow for far-future values.
  if (const auto& last = tokens->lastUpdate; last && *last > now - kFreshFor) return tokens;
  // The refresh works on a copy, so on failure the returned error leaves both *tokens and the
  // store as they were. Example: with lastUpdate at 10:00, now 10:58 is fresh (10:00 > 09:59), but
  // 10:59 refreshes.
  StoredTokens refreshed = *tokens;
  if (auto st = refreshFlow(tokens->refreshToken, refreshed); !st) return core::fail(core::Error(kErrNotLoggedIn));
  return refreshed;
}

core::Result<StoredTokens> RegistryTokenResolver::login() {
  // A login counts only when the next command finds its tokens: failing to
  // store them (after the device flow or a refresh) is the login's error.
  keepStoreError_ = true;
  // Clears any error kept by an earlier login.
  storeError_.reset();
  auto tokens = resolveCached();
  // Store errors other than not-logged-in are returned without starting the device flow.
  if (!tokens && core::is(tokens.error(), kErrNotLoggedIn)) tokens = deviceFlow();
  keepStoreError_ = false;
  // A kept store error outweighs obtained tokens; std::exchange also clears it for the next call.
  if (tokens && storeError_) return core::fail(*std::exchange(storeError_, std::nullopt));
  return tokens;
}

core::Result<StatusResult> RegistryTokenResolver::status() {
  auto tokens = resolveCached();
  if (tokens) return StatusResult{*tokens, true};
  // Not logged in is a normal answer: default tokens with loggedIn false.
  if (core::is(tokens.error(), kErrNotLoggedIn)) return StatusResult{};
  return core::fail(tokens.error());
}

core::Status RegistryTokenResolver::logout() {
  auto st = creds->remove();
  if (!st && core::is(st.error(), creds::kErrCredentialsNotExist)) return core::fail(core::Error(kErrNotLoggedIn));
  return st;
}

std::string RegistryTokenResolver::credentialsLocation() { return creds->location(); }

// marshalFormat is a runtime format string with one {} for the encoder's message and a trailing
// newline for printing.
void RegistryTokenResolver::storeTokens(const StoredTokens& tokens, const char* marshalFormat) {
  auto report = [this](core::Error err) {
    if (keepStoreError_)
      storeError_ = std::move(err);
    else
      logger->print(core::escapeControlsKeepLines(err.message()));  // as the error line prints it
  };
  auto json = encodeStoredTokens(tokens);
  if (!json) {
    std::string text = fmt::format(fmt::runtime(marshalFormat), json.error().message());
    // The printed form keeps the format's line break; the error has none.
    if (keepStoreError_ && text.ends_with('\n')) text.pop_back();
    report(core::Error(text));
    return;
  }
  if (auto st = creds->write(*json); !st) report(st.error());
}

core::Result<StoredTokens> RegistryTokenResolver::deviceFlow() {
  auto token = flow.run();
  // The flow's error text is kept and prefixed.
  if (!token) return core::fail(core::errorf("failed to complete OAuth device flow: {}", token.error()));
  StoredTokens tokens;
  tokens.accessToken = token->accessToken;
  tokens.refreshToken = token->refreshToken;
  tokens.scope = token->scope;
  // lastUpdate is taken after the grant completes, from the same clock that resolveCached compares
  // with.
  tokens.lastUpdate = flow.clock.wallNow();
  storeTokens(tokens, "failed to marshal device flow tokens: {}\n");
  // Tokens are returned even when storing them failed; only login turns that failure into an
  // error.
  return tokens;
}

core::Status RegistryTokenResolver::refreshFlow(const std::string& refreshToken, StoredTokens& tokens) {
  // Goes through flow.post, so the same HTTP client is used, and no scope is sent.
  auto resp =
      flow.post(tokenUrl, {{"client_id", kClientId}, {"grant_type", "refresh_token"}, {"refresh_token", refreshToken}});
  if (!resp) return core::fail(core::errorf("failed to finish refresh flow: {}", resp.error()));
  auto form = readFormResponse(*resp);
  if (!form) return core::fail(core::errorf("failed to finish refresh flow: {}", form.error()));
  auto token = accessToken(*form);
  if (!token) return core::fail(core::errorf("failed to extract tokens from refresh flow response: {}", token.error()));
  // Every field is replaced by the response's value, so a response without refresh_token or scope
  // leaves that field empty.
  tokens.accessToken = token->accessToken;
  tokens.refreshToken = token->refreshToken;
  tokens.scope = token->scope;
  tokens.lastUpdate = flow.clock.wallNow();
  // With storeRefreshed false the new tokens exist only in memory, and the next run refreshes
  // again.
  if (storeRefreshed) storeTokens(tokens, "failed to marshal refresh flow tokens: {}\n");
  return {};
}

}  // namespace vr::auth
