// The credential store's keyring backend on Windows: the Credential Manager
// behind creds::KeyringReadWriter, with the messages the store gives.
#include "creds/keyring_read_writer.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "creds/errors.hpp"
#include "platform/keyring.hpp"

namespace vr::creds {
namespace {

// Adds a random 64-bit number to the stem, so each run and each test gets its own Credential
// Manager entry and no entry left behind by an earlier run can make the first read succeed.
std::string uniqueService(const std::string& stem) {
  static std::mt19937_64 rng{std::random_device{}()};
  return "velmor-registry:https://" + stem + "-" + std::to_string(rng()) + ".example";
}

struct Cleanup {
  std::string service, user;
  // Runs on scope exit, even when an ASSERT ends the test early; the result is discarded because
  // the test may already have removed the entry.
  ~Cleanup() { (void)platform::keyringDelete(service, user); }
};

TEST(WindowsKeyringReadWriter, RoundTripAndTheNotFoundErrors) {
  const std::string service = uniqueService("round-trip");
  Cleanup cleanup{service, "velmor-registry-cli"};
  KeyringReadWriter keyring(service, "velmor-registry-cli");
  EXPECT_EQ(keyring.location(), "keyring");

  auto missing = keyring.read();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(core::is(missing.error(), kErrCredentialsNotExist));
  EXPECT_EQ(missing.error().message(), "credentials do not exist: service=" + service + " user=velmor-registry-cli");
  // Removing an entry that does not exist fails with the same message as reading it.
  auto notRemoved = keyring.remove();
  ASSERT_FALSE(notRemoved);
  EXPECT_EQ(notRemoved.error().message(), missing.error().message());

  const std::string tokens = R"({"access_token":"a","refresh_token":"r","last_update":"2026-01-02T03:04:05Z"})";
  ASSERT_TRUE(keyring.write(tokens));
  EXPECT_EQ(keyring.read().value_or("<error>"), tokens);
  ASSERT_TRUE(keyring.remove());
  EXPECT_FALSE(keyring.read());
}

TEST(WindowsKeyringReadWriter, AValuePastTheLimitIsAWriteErrorAndTheEntryStays) {
  const std::string service = uniqueService("limit");
  Cleanup cleanup{service, "velmor-registry-cli"};
  KeyringReadWriter keyring(service, "velmor-registry-cli");
  // 2560 bytes is the largest value written here; the next write is one byte over it.
  ASSERT_TRUE(keyring.write(std::string(2560, 'x')));
  auto tooBig = keyring.write(std::string(2561, 'y'));
  ASSERT_FALSE(tooBig);
  EXPECT_TRUE(core::is(tooBig.error(), kErrCredentialsWrite));
  EXPECT_EQ(tooBig.error().message(), "failed to write credentials: service=" + service +
                                          " user=velmor-registry-cli: data passed to Set was too big");
  // The refused write left the earlier 2560-byte value in place.
  EXPECT_EQ(keyring.read().value_or("<error>"), std::string(2560, 'x'));
}

}  // namespace
}  // namespace vr::creds
