#pragma once

#include <string>

#include "core/error.hpp"

namespace vr::auth {

// Source of a bearer access token for the Registry.
class TokenProvider {
 public:
  virtual ~TokenProvider() = default;
  virtual core::Result<std::string> getAccessToken() = 0;
};

}  // namespace vr::auth
