#include "auth/resolver.hpp"

#include <utility>

#include "core/strings.hpp"
#include "creds/errors.hpp"
#include "creds/store.hpp"
#include "platform/browser.hpp"

namespace vr::auth {

std::unique_ptr<RegistryTokenResolver> NewRegistryTokenResolver(const net::BaseUrl& authBaseUrl,
                                                                const std::vector<std::string>& scopes,
                                                                const std::string& registryDir, bool fileOnly,
                                                                std::shared_ptr<core::Logger> logger) {
  auto r = std::make_unique<RegistryTokenResolver>();
  r->logger = std::move(logger);
  r->creds = std::make_unique<creds::Store>(
      creds::NewStore("velmor-registry:" + authBaseUrl.text(), kKeyringUser, registryDir, fileOnly));
  r->deviceCodeUrl = authBaseUrl.withPath("/auth/oauth2/device/code").text();
  r->tokenUrl = authBaseUrl.withPath("/auth/oauth2/token").text();
  r->scopes = scopes;
  r->browserOpener = platform::openBrowser;

  r->flow.deviceCodeUrl = r->deviceCodeUrl;
  r->flow.tokenUrl = r->tokenUrl;
  r->flow.clientId = kClientId;
  r->flow.scopes = scopes;
  r->flow.http = &net::SharedClient::instance();
  RegistryTokenResolver* self = r.get();
  r->flow.openBrowser = [self](const std::string& url) {
    if (auto st = self->browserOpener(url); !st)
      self->logger->printf(
          "\nCould not open a browser automatically.\nOpen {} in a browser and enter the code above. Waiting for "
          "authorization...\n",
          core::escapeControls(url));
  };
  return r;
}

core::Result<std::string> RegistryTokenResolver::GetAccessToken() {
  auto tokens = resolveCached();
  if (!tokens) return core::fail(tokens.error());
  return tokens->AccessToken;
}

core::Result<StoredTokens> RegistryTokenResolver::resolveCached() {
  auto data = creds->Read();
  if (!data) {
    if (core::is(data.error(), creds::ErrCredentialsNotExist)) return core::fail(core::Error(ErrNotLoggedIn));
    return core::fail(data.error());
  }
  auto tokens = decodeStoredTokens(*data);
  if (!tokens) return core::fail(core::Error(ErrNotLoggedIn));
  const TimePoint now = flow.clock.wallNow();
  // Fresh while LastUpdate + 59 minutes is strictly later than now; the zero
  // time is always stale. Compared without overflow for far-future values.
  if (tokens->LastUpdate && *tokens->LastUpdate > now - kFreshFor) return tokens;
  StoredTokens refreshed = *tokens;
  if (auto st = refreshFlow(tokens->RefreshToken, refreshed); !st) return core::fail(core::Error(ErrNotLoggedIn));
  return refreshed;
}

core::Result<StoredTokens> RegistryTokenResolver::Login() {
  // A login counts only when the next command finds its tokens: failing to
  // store them (after the device flow or a refresh) is the login's error.
  keepStoreError_ = true;
  storeError_.reset();
  auto tokens = resolveCached();
  if (!tokens && core::is(tokens.error(), ErrNotLoggedIn)) tokens = deviceFlow();
  keepStoreError_ = false;
  if (tokens && storeError_) return core::fail(*std::exchange(storeError_, std::nullopt));
  return tokens;
}

core::Result<StatusResult> RegistryTokenResolver::Status() {
  auto tokens = resolveCached();
  if (tokens) return StatusResult{*tokens, true};
  if (core::is(tokens.error(), ErrNotLoggedIn)) return StatusResult{};
  return core::fail(tokens.error());
}

core::Status RegistryTokenResolver::Logout() {
  auto st = creds->Delete();
  if (!st && core::is(st.error(), creds::ErrCredentialsNotExist)) return core::fail(core::Error(ErrNotLoggedIn));
  return st;
}

std::string RegistryTokenResolver::CredentialsLocation() { return creds->Location(); }

void RegistryTokenResolver::storeTokens(const StoredTokens& tokens, const char* marshalFormat) {
  auto report = [this](core::Error err) {
    if (keepStoreError_)
      storeError_ = std::move(err);
    else
      logger->print(err.message());
  };
  auto json = encodeStoredTokens(tokens);
  if (!json) {
    std::string text = fmt::format(fmt::runtime(marshalFormat), json.error().message());
    // The printed form keeps the format's line break; the error has none.
    if (keepStoreError_ && text.ends_with('\n')) text.pop_back();
    report(core::Error(text));
    return;
  }
  if (auto st = creds->Write(*json); !st) report(st.error());
}

core::Result<StoredTokens> RegistryTokenResolver::deviceFlow() {
  auto token = flow.run();
  if (!token) return core::fail(core::errorf("failed to complete OAuth device flow: {}", token.error()));
  StoredTokens tokens;
  tokens.AccessToken = token->AccessToken;
  tokens.RefreshToken = token->RefreshToken;
  tokens.Scope = token->Scope;
  tokens.LastUpdate = flow.clock.wallNow();
  storeTokens(tokens, "failed to marshal device flow tokens: {}\n");
  return tokens;
}

core::Status RegistryTokenResolver::refreshFlow(const std::string& refreshToken, StoredTokens& tokens) {
  auto resp = flow.http->postForm(
      tokenUrl, {{"client_id", kClientId}, {"grant_type", "refresh_token"}, {"refresh_token", refreshToken}});
  if (!resp) return core::fail(core::errorf("failed to finish refresh flow: {}", resp.error()));
  auto form = readFormResponse(*resp);
  if (!form) return core::fail(core::errorf("failed to finish refresh flow: {}", form.error()));
  auto token = accessToken(*form);
  if (!token) return core::fail(core::errorf("failed to extract tokens from refresh flow response: {}", token.error()));
  tokens.AccessToken = token->AccessToken;
  tokens.RefreshToken = token->RefreshToken;
  tokens.Scope = token->Scope;
  tokens.LastUpdate = flow.clock.wallNow();
  if (storeRefreshed) storeTokens(tokens, "failed to marshal refresh flow tokens: {}\n");
  return {};
}

}  // namespace vr::auth
