// What the end-to-end tests of `skills sync` start from: folders for a home,
// the dev registry's skill fixtures and a project, and stored tokens.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/dev_registry.hpp"
#include "support/testutil.hpp"

namespace vr::test {

// A temporary root holding the folders home/, fixtures/ and project/, made
// empty by SetUp; the test starts `registry` when it needs one.
class RegistryFolders : public ::testing::Test {
 protected:
  void SetUp() override;

  TempDir root;
  std::string home, fixtures, project;
  std::unique_ptr<DevRegistry> registry;
};

// Writes HOME/.velmor-registry/credentials.json (mode 0600) holding, for the
// Registry at `registryUrl`, stored tokens last updated at `lastUpdate`
// (RFC 3339) with the scope "skills-read".
void writeStoredTokens(const std::string& home, const std::string& registryUrl, const std::string& lastUpdate,
                       const std::string& accessToken, const std::string& refreshToken);

}  // namespace vr::test
