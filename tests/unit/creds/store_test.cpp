/*
 * Tests Store as built by makeStore, which pairs a keyring entry named by service and user with
 * the service's member of credentials.json in the given folder. With fileOnly set, every operation
 * uses the file and the keyring is never touched. Otherwise a member already in the file wins for
 * reads and writes, a write with no such member goes to the keyring, and remove clears both
 * places. A corrupt file fails reads and writes instead of falling back to the keyring, and
 * location reports either the file's path or "keyring".
 */
#include "creds/store.hpp"

#include <gtest/gtest.h>

#include "creds/errors.hpp"
#include "keyring_env.hpp"
#include "platform/file.hpp"
#include "support/testutil.hpp"

namespace vr::creds {
namespace {

using test::TempDir;

// The user name used by every keyring entry in these tests.
const std::string kUser = "velmor-registry-cli";

// Removes the keyring entry a test may have left behind.
struct KeyringCleanup {
  std::string service;
  ~KeyringCleanup() { (void)platform::keyringDelete(service, kUser); }
};

// makeStore appends credentials.json to the folder and uses the service as the name of the file
// member.
TEST(MakeStore, PairsTheKeyringEntryWithTheFileMember) {
  Store s = makeStore("svc", "user", "/reg", true);
  EXPECT_EQ(s.keyring().service(), "svc");
  EXPECT_EQ(s.keyring().user(), "user");
  EXPECT_EQ(s.file().path(), "/reg/credentials.json");
  EXPECT_EQ(s.file().service(), "svc");
  EXPECT_TRUE(s.fileOnly());
}

// In file-only mode the 2561 bytes, too many for the keyring, are stored, and location stays the
// file's path even when nothing is stored.
TEST(StoreFileOnly, EveryOperationUsesTheFile) {
  TempDir tmp;
  Store s = makeStore("svc", kUser, tmp.path(), true);
  const std::string path = tmp.sub("credentials.json");

  EXPECT_EQ(s.location(), path);
  auto missing = s.read();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "credentials do not exist: path=" + path + " service=svc");

  // Over the keyring's limit, but the keyring is not used.
  const std::string big(2561, 'x');
  ASSERT_TRUE(s.write(big));
  auto got = s.read();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, big);
  EXPECT_EQ(s.location(), path);

  ASSERT_TRUE(s.remove());
  EXPECT_FALSE(platform::statPath(path));
  auto again = s.remove();
  ASSERT_FALSE(again);
  EXPECT_TRUE(core::is(again.error(), kErrCredentialsNotExist));
  EXPECT_EQ(again.error().message(), "credentials do not exist: path=" + path + " service=svc");
}

// A member already in the file keeps reads and writes on the file, even for a value too big for
// the keyring.
TEST(Store, EntryInTheFileWinsOverTheKeyring) {
  TempDir tmp;
  const std::string path = tmp.sub("credentials.json");
  test::writeFile(path, R"({"svc":"from-file"})");
  Store s = makeStore("svc", kUser, tmp.path(), false);

  auto got = s.read();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "from-file");
  EXPECT_EQ(s.location(), path);
  // The entry stays in the file, whatever the size.
  ASSERT_TRUE(s.write(std::string(3000, 'y')));
  EXPECT_EQ(test::readFile(path), R"({"svc":")" + std::string(3000, 'y') + R"("})");
}

// Both a value one byte over the keyring's limit and a 512-byte service are refused with the
// keyring's message before any call, and no file is created. That is why no Secret Service is
// needed here.
TEST(Store, TooBigForTheKeyringIsRefusedBeforeTheKeyringIsCalled) {
  TempDir tmp;
  for (const auto& [service, data] : {std::pair{std::string("svc"), std::string(2561, 'x')},
                                      std::pair{std::string(512, 's'), std::string("small")}}) {
    Store s = makeStore(service, kUser, tmp.path(), false);
    auto st = s.write(data);
    ASSERT_FALSE(st);
    EXPECT_TRUE(core::is(st.error(), kErrCredentialsWrite));
    EXPECT_EQ(st.error().message(), "failed to write credentials: service=" + service + " user=" + kUser +
                                        ": data passed to Set was too big");
    EXPECT_FALSE(platform::statPath(tmp.sub("credentials.json")));
  }
}

// Both operations fail with the parse error, write adding its own prefix. Because the file yields
// no member, location reports the keyring, and the file's bytes stay as they were.
TEST(Store, CorruptFileFailsReadAndWrite) {
  TempDir tmp;
  const std::string path = tmp.sub("credentials.json");
  test::writeFile(path, "null");
  Store s = makeStore("svc", kUser, tmp.path(), false);
  const std::string parseError = "failed to parse credentials file " + path + ": expected a JSON object";

  auto got = s.read();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), parseError);
  auto st = s.write("v");
  ASSERT_FALSE(st);
  EXPECT_TRUE(core::is(st.error(), kErrCredentialsWrite));
  EXPECT_EQ(st.error().message(), "failed to write credentials: " + parseError);
  EXPECT_EQ(s.location(), "keyring");
  EXPECT_EQ(test::readFile(path), "null");
}

// With no file and no entry, read gives the keyring's not-exist message, while remove gives a
// plain one with no location.
TEST(StoreKeyring, NothingStoredAnywhere) {
  VR_REQUIRE_SECRET_SERVICE();
  TempDir tmp;
  const std::string service = test::uniqueService("nothing");
  Store s = makeStore(service, kUser, tmp.path(), false);

  auto got = s.read();
  ASSERT_FALSE(got);
  EXPECT_TRUE(core::is(got.error(), kErrCredentialsNotExist));
  EXPECT_EQ(got.error().message(), "credentials do not exist: service=" + service + " user=" + kUser);
  EXPECT_EQ(s.location(), "keyring");

  auto del = s.remove();
  ASSERT_FALSE(del);
  EXPECT_TRUE(core::is(del.error(), kErrCredentialsNotExist));
  EXPECT_EQ(del.error().message(), "credentials do not exist");
}

// 2560 bytes, the most the keyring takes, go to the keyring, and no file is created, neither on
// write nor on remove.
TEST(StoreKeyring, WriteWithoutAFileEntryGoesToTheKeyringAndLeavesNoFile) {
  VR_REQUIRE_SECRET_SERVICE();
  TempDir tmp;
  const std::string service = test::uniqueService("write");
  KeyringCleanup cleanup{service};
  Store s = makeStore(service, kUser, tmp.path(), false);

  const std::string limit(2560, 'k');
  ASSERT_TRUE(s.write(limit));
  auto got = s.read();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, limit);
  EXPECT_EQ(s.location(), "keyring");
  EXPECT_FALSE(platform::statPath(tmp.sub("credentials.json")));

  ASSERT_TRUE(s.write("replaced"));
  got = s.read();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "replaced");

  ASSERT_TRUE(s.remove());
  EXPECT_FALSE(platform::statPath(tmp.sub("credentials.json")));
  EXPECT_FALSE(s.read());
}

// With the service in both places, one remove deletes the file member (here the last one, so the
// file goes) and the keyring entry.
TEST(StoreKeyring, DeleteRemovesBothEntries) {
  VR_REQUIRE_SECRET_SERVICE();
  TempDir tmp;
  const std::string service = test::uniqueService("both");
  KeyringCleanup cleanup{service};
  ASSERT_TRUE(platform::keyringSet(service, kUser, "in-keyring"));
  test::writeFile(tmp.sub("credentials.json"), "{\"" + service + "\":\"in-file\"}");
  Store s = makeStore(service, kUser, tmp.path(), false);

  ASSERT_TRUE(s.remove());
  EXPECT_FALSE(platform::statPath(tmp.sub("credentials.json")));
  auto left = platform::keyringGet(service, kUser);
  ASSERT_FALSE(left);
  EXPECT_TRUE(core::is(left.error(), platform::kErrKeyringNotFound));
}

// remove still clears the keyring entry and then reports the parse error on a single line, leaving
// the corrupt file as it was.
TEST(StoreKeyring, CorruptFileStillLetsDeleteClearTheKeyring) {
  VR_REQUIRE_SECRET_SERVICE();
  TempDir tmp;
  const std::string service = test::uniqueService("corrupt");
  KeyringCleanup cleanup{service};
  ASSERT_TRUE(platform::keyringSet(service, kUser, "in-keyring"));
  const std::string path = tmp.sub("credentials.json");
  test::writeFile(path, "{broken");
  Store s = makeStore(service, kUser, tmp.path(), false);

  auto st = s.remove();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("failed to parse credentials file " + path + ": "));
  EXPECT_EQ(st.error().message().find('\n'), std::string::npos);
  EXPECT_FALSE(platform::keyringGet(service, kUser));
  EXPECT_EQ(test::readFile(path), "{broken");
}

// An existing keyring entry is neither read nor removed in file-only mode; remove deletes only the
// file member just written.
TEST(StoreKeyring, FileOnlyNeverTouchesTheKeyring) {
  VR_REQUIRE_SECRET_SERVICE();
  TempDir tmp;
  const std::string service = test::uniqueService("fileonly");
  KeyringCleanup cleanup{service};
  ASSERT_TRUE(platform::keyringSet(service, kUser, "in-keyring"));
  Store s = makeStore(service, kUser, tmp.path(), true);

  EXPECT_FALSE(s.read());
  EXPECT_FALSE(s.remove());
  ASSERT_TRUE(s.write("in-file"));
  ASSERT_TRUE(s.remove());
  auto kept = platform::keyringGet(service, kUser);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, "in-keyring");
}

}  // namespace
}  // namespace vr::creds
