// RegistryTokenResolver: from "the user logged in to this Registry" to a
// bearer access token. Tokens live in the credential store under the
// Registry's authentication base URL; they are used as stored for 59 minutes,
// then refreshed with the refresh-token grant; logging in runs the device
// authorization grant.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/clock.hpp"
#include "auth/device_flow.hpp"
#include "auth/stored_tokens.hpp"
#include "auth/token_provider.hpp"
#include "core/logger.hpp"
#include "creds/read_writer.hpp"
#include "net/base_url.hpp"

namespace vr::auth {

// No usable tokens exist (none stored, undecodable, or the refresh failed).
inline const core::ErrorId kErrNotLoggedIn{
    "not logged in to the Registry: run `velmor-registry auth login` to authenticate"};

inline constexpr const char* kClientId = "velmor-registry-cli";
inline constexpr const char* kKeyringUser = "velmor-registry-cli";
inline constexpr std::chrono::minutes kFreshFor{59};

// The scope list every command requests.
inline const std::vector<std::string> kDefaultScopes{"skills-read"};

struct StatusResult {
  StoredTokens tokens;
  bool loggedIn = false;
};

class RegistryTokenResolver : public TokenProvider {
 public:
  RegistryTokenResolver() = default;
  // The device flow's browser hook points back at this object: never copied or moved.
  RegistryTokenResolver(const RegistryTokenResolver&) = delete;
  RegistryTokenResolver& operator=(const RegistryTokenResolver&) = delete;

  // The access token of resolveCached.
  core::Result<std::string> getAccessToken() override;
  // Stored tokens when usable (fresh, or stale and refreshed); otherwise the
  // device flow. Store failures other than not-found are returned, and so is
  // a failure to store the new tokens (nothing is printed then).
  core::Result<StoredTokens> login();
  // Logged in with the tokens, or not logged in without an error; store
  // failures other than not-found are errors. Refreshes stale tokens.
  core::Result<StatusResult> status();
  // Deletes the stored entry; nothing stored is kErrNotLoggedIn. Contacts no server.
  core::Status logout();
  // The credentials file path or "keyring".
  std::string credentialsLocation();

  // The stored tokens, refreshed when lastUpdate + 59 minutes is not later than
  // now. Not found, undecodable or a failed refresh: kErrNotLoggedIn (the entry
  // is left as it was); other store failures unchanged.
  core::Result<StoredTokens> resolveCached();
  // Runs the device authorization grant and stores the tokens. A failure to
  // encode or store them is printed through the logger, not returned (Login
  // turns it into its error).
  core::Result<StoredTokens> deviceFlow();
  // Refresh grant with `refreshToken`; on success updates `tokens` in place and
  // stores them unless storeRefreshed is false (a store failure is printed,
  // not returned).
  core::Status refreshFlow(const std::string& refreshToken, StoredTokens& tokens);

  // Collaborators, filled by makeRegistryTokenResolver; tests replace them.
  DeviceFlow flow;
  std::shared_ptr<core::Logger> logger;
  std::unique_ptr<creds::ReadWriter> creds;
  std::string deviceCodeUrl;
  std::string tokenUrl;
  std::vector<std::string> scopes;
  // Opens the verification page; its failure makes the resolver print where
  // to go instead.
  std::function<core::Status(const std::string&)> browserOpener;
  // False: refreshed tokens are used in memory and never written to the store
  // (a run that must write nothing, such as `skills sync --dry-run`).
  bool storeRefreshed = true;

 private:
  // Prints a failure to encode or store `tokens`, or, during Login, keeps it
  // in storeError_.
  void storeTokens(const StoredTokens& tokens, const char* marshalFormat);
  bool keepStoreError_ = false;
  std::optional<core::Error> storeError_;
};

// A resolver for the Registry whose authentication base URL is `authBaseUrl`:
// credential store service "velmor-registry:" + its text, user
// "velmor-registry-cli", file in `registryDir`; endpoints below the URL (the
// device flow takes them as text); requests through `http` (null: every
// request fails with kNoHttpClient); the platform browser opener. The code
// prompt's streams (flow.in, flow.out) are left for the caller to set before
// a login. Does no input or output itself.
std::unique_ptr<RegistryTokenResolver> makeRegistryTokenResolver(const net::BaseUrl& authBaseUrl,
                                                                 const std::vector<std::string>& scopes,
                                                                 const std::string& registryDir, bool fileOnly,
                                                                 std::shared_ptr<core::Logger> logger,
                                                                 net::HttpClient* http);

}  // namespace vr::auth
