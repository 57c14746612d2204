/*
 * Tests KeyringReadWriter, which stores one value under a service and user pair in the Secret
 * Service. Tests that need a live service start with VR_REQUIRE_SECRET_SERVICE and use a random
 * service name, so runs never share entries. Cleanup deletes what a test wrote even when an
 * assertion returns early. The size limit is checked before the keyring is reached, as the last
 * test shows with no service running.
 */
#include "creds/keyring_read_writer.hpp"

#include <gtest/gtest.h>

#include "creds/errors.hpp"
#include "keyring_env.hpp"
#include "platform/keyring.hpp"
#include "support/testutil.hpp"

namespace vr::creds {
namespace {

// The destructor runs however the test returns; its result is ignored because the entry may never
// have been written.
struct Cleanup {
  std::string service, user;
  ~Cleanup() { (void)platform::keyringDelete(service, user); }
};

TEST(KeyringReadWriter, RoundTripsBytesUnchanged) {
  VR_REQUIRE_SECRET_SERVICE();
  const std::string service = test::uniqueService("bytes");
  Cleanup cleanup{service, "u"};
  KeyringReadWriter k(service, "u");
  // The explicit length keeps the bytes after the embedded NUL, so the round trip is shown to be
  // byte-exact, non-ASCII text included.
  const std::string data = std::string("{\"a\":\"é\"}\n\0tail", 15);

  ASSERT_TRUE(k.write(data));
  auto got = k.read();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, data);
  EXPECT_EQ(k.location(), "keyring");

  // Another user of the same service is another entry.
  auto other = KeyringReadWriter(service, "someone-else").read();
  ASSERT_FALSE(other);
  EXPECT_TRUE(core::is(other.error(), kErrCredentialsNotExist));
}

TEST(KeyringReadWriter, DeleteOfAMissingEntryIsNotExist) {
  VR_REQUIRE_SECRET_SERVICE();
  const std::string service = test::uniqueService("missing");
  KeyringReadWriter k(service, "u");
  auto st = k.remove();
  ASSERT_FALSE(st);
  EXPECT_TRUE(core::is(st.error(), kErrCredentialsNotExist));
  EXPECT_EQ(st.error().message(), "credentials do not exist: service=" + service + " user=u");

  ASSERT_TRUE(k.write("v"));
  ASSERT_TRUE(k.remove());
  EXPECT_FALSE(k.remove());
}

// A 511-byte service and 2560 bytes of data are accepted, while 2561 bytes are refused with the
// earlier value left in place.
TEST(KeyringReadWriter, LimitsAreCheckedBeforeTheKeyring) {
  VR_REQUIRE_SECRET_SERVICE();
  const std::string service(511, 's');
  Cleanup cleanup{service, "u"};
  KeyringReadWriter k(service, "u");
  ASSERT_TRUE(k.write(std::string(2560, 'x')));
  auto tooBig = k.write(std::string(2561, 'x'));
  ASSERT_FALSE(tooBig);
  EXPECT_EQ(tooBig.error().message(),
            "failed to write credentials: service=" + service + " user=u: data passed to Set was too big");
  auto kept = k.read();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 2560u);
}

// Entries follow the convention other keyring clients use, so secret-tool
// (and the desktop's password manager) see ours and we see theirs.
TEST(KeyringReadWriter, SharesEntriesWithOtherSecretServiceClients) {
  VR_REQUIRE_SECRET_SERVICE();
  if (test::run({"sh", "-c", "command -v secret-tool"}).exitCode != 0) {
    if (test::secretServiceExpected()) FAIL() << "secret-tool is not installed (libsecret-tools)";
    GTEST_SKIP() << "secret-tool is not installed";
  }
  const std::string service = test::uniqueService("shared");
  Cleanup cleanup{service, "velmor-registry-cli"};
  KeyringReadWriter k(service, "velmor-registry-cli");
  ASSERT_TRUE(k.write("ours"));

  // secret-tool finds the entry by its service and username attributes, and its search shows the
  // label in the form other clients use.
  auto lookup = test::run({"secret-tool", "lookup", "service", service, "username", "velmor-registry-cli"});
  EXPECT_EQ(lookup.exitCode, 0) << lookup.err;
  EXPECT_EQ(lookup.out, "ours");
  auto search = test::run({"secret-tool", "search", "--all", "service", service});
  EXPECT_NE(search.out.find("label = Password for 'velmor-registry-cli' on '" + service + "'"), std::string::npos)
      << search.out;

  test::RunOptions in;
  in.stdinData = "theirs";
  auto store = test::run(
      {"secret-tool", "store", "--label=by another client", "service", service, "username", "velmor-registry-cli"}, in);
  ASSERT_EQ(store.exitCode, 0) << store.err;
  auto got = k.read();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "theirs");
}

// No VR_REQUIRE_SECRET_SERVICE here: the refusal comes before any keyring call, so it works with
// no service at all.
TEST(KeyringReadWriter, TooBigIsRefusedEvenWithoutASecretService) {
  KeyringReadWriter k("svc", "u");
  auto st = k.write(std::string(2561, 'x'));
  ASSERT_FALSE(st);
  EXPECT_TRUE(core::is(st.error(), kErrCredentialsWrite));
  EXPECT_EQ(st.error().message(), "failed to write credentials: service=svc user=u: data passed to Set was too big");
}

}  // namespace
}  // namespace vr::creds
