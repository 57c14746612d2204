/*
 * Creates the home, fixtures and project folders that a registry test works in below its root
 * directory, and writes a credentials file holding one registry's tokens.
 */
#include "support/registry_fixture.hpp"

#include <filesystem>

#include <nlohmann/json.hpp>

namespace vr::test {

namespace fs = std::filesystem;

void RegistryFolders::SetUp() {
  home = root.sub("home");
  fixtures = root.sub("fixtures");
  project = root.sub("project");
  fs::create_directories(home);
  fs::create_directories(fixtures);
  fs::create_directories(project);
}

void writeStoredTokens(const std::string& home, const std::string& registryUrl, const std::string& lastUpdate,
                       const std::string& accessToken, const std::string& refreshToken) {
  nlohmann::json tokens = {{"last_update", lastUpdate},
                           {"access_token", accessToken},
                           {"refresh_token", refreshToken},
                           {"scope", "skills-read"}};
  // The key is the registry URL with a fixed prefix, and its value is the token object serialized
  // to a string, so the file holds JSON text inside JSON.
  nlohmann::json file = {{"velmor-registry:" + registryUrl, tokens.dump()}};
  std::string path = home + "/.velmor-registry/credentials.json";
  writeFile(path, file.dump());
  // After writing, the mode is set to owner read and write only, replacing all other permission
  // bits.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace vr::test
