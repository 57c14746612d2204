// What the set-up of `skills sync` needs to build its token provider.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "auth/clock.hpp"
#include "auth/token_provider.hpp"
#include "core/logger.hpp"
#include "net/base_url.hpp"
#include "net/http.hpp"

namespace vr::skills {

struct TokenProviderSettings {
  net::BaseUrl authBaseUrl;
  std::vector<std::string> scopes;
  std::string registryDir;
  bool fileOnly = false;
  std::shared_ptr<core::Logger> logger;
  bool storeRefreshed = true;  // false: a stale token is refreshed in memory only
  // What a refresh goes through (null: a refresh fails, no request can be
  // sent); an empty clock, the system's.
  net::HttpClient* http = nullptr;
  auth::Clock clock = {};
};

// Builds the token provider of a sync; does no input or output.
using TokenProviderFactory = std::function<std::shared_ptr<auth::TokenProvider>(const TokenProviderSettings& settings)>;

// The real one: the Registry token resolver over the credential store.
std::shared_ptr<auth::TokenProvider> makeRegistryTokenProvider(const TokenProviderSettings& settings);

}  // namespace vr::skills
