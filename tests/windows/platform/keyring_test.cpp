// platform/keyring on Windows (platform/win/keyring.cpp): generic
// credentials of the Credential Manager, read back here with the system's own
// calls to see exactly what was written.
#include "platform/keyring.hpp"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <wincred.h>

#include <random>
#include <string>

#include "platform/win/text.hpp"

namespace vr::platform {
namespace {

std::string uniqueService(const std::string& stem) {
  static std::mt19937_64 rng{std::random_device{}()};
  return "velmor-registry-test:" + stem + "-" + std::to_string(rng());
}

// Removes the entry whatever the test did.
struct Cleanup {
  std::string service, user;
  ~Cleanup() { (void)keyringDelete(service, user); }
};

TEST(WindowsKeyring, WritesAGenericCredentialWithTheExactBytes) {
  const std::string service = uniqueService("bytes-\xc3\xa9");
  const std::string user = "velmor-registry-cli";
  Cleanup cleanup{service, user};
  // Not UTF-16, not text at all: the blob is the bytes as they are.
  const std::string secret = std::string("{\"a\":\"\xc3\xa9\"}\n\0\xff tail", 16);
  ASSERT_TRUE(keyringSet(service, user, secret));

  CREDENTIALW* raw = nullptr;
  const std::wstring target = win::toUtf16(service + ":" + user);
  ASSERT_TRUE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &raw)) << GetLastError();
  EXPECT_EQ(raw->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
  EXPECT_EQ(std::wstring(raw->TargetName), target);
  ASSERT_NE(raw->UserName, nullptr);
  EXPECT_EQ(std::wstring(raw->UserName), L"velmor-registry-cli");
  EXPECT_EQ(raw->Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
  EXPECT_EQ(raw->AttributeCount, 0u);
  EXPECT_TRUE(raw->Comment == nullptr || *raw->Comment == L'\0');
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw->CredentialBlob), raw->CredentialBlobSize), secret);
  CredFree(raw);

  auto got = keyringGet(service, user);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, secret);

  // Writing again replaces the entry.
  ASSERT_TRUE(keyringSet(service, user, "second"));
  EXPECT_EQ(keyringGet(service, user).value_or("<error>"), "second");
  // Another user of the same service is another entry.
  auto other = keyringGet(service, "someone-else");
  ASSERT_FALSE(other);
  EXPECT_TRUE(core::is(other.error(), kErrKeyringNotFound));
}

TEST(WindowsKeyring, AMissingEntryIsNotFoundForReadAndDelete) {
  const std::string service = uniqueService("missing");
  auto read = keyringGet(service, "u");
  ASSERT_FALSE(read);
  EXPECT_TRUE(core::is(read.error(), kErrKeyringNotFound));
  EXPECT_EQ(read.error().message(), "secret not found in keyring");

  ASSERT_TRUE(keyringSet(service, "u", "v"));
  ASSERT_TRUE(keyringDelete(service, "u"));
  auto again = keyringDelete(service, "u");
  ASSERT_FALSE(again);
  EXPECT_TRUE(core::is(again.error(), kErrKeyringNotFound));
  EXPECT_FALSE(keyringGet(service, "u"));
}

// The system's own limits are not enforced by every implementation of the
// API (Wine takes a blob of any size): the program checks them itself, before
// the call, and a refused write leaves the entry as it was.
TEST(WindowsKeyring, TheLimitsAreCheckedBeforeTheSystemIsCalled) {
  struct Case {
    size_t serviceBytes, secretBytes;
    bool accepted;
  };
  const Case cases[] = {
      {40, 2560, true},
      {40, 2561, false},
      {512, 1, false},
      {600, 2561, false},
  };
  for (const Case& c : cases) {
    std::string service = uniqueService("limits");
    service.resize(c.serviceBytes, 's');
    Cleanup cleanup{service, "u"};
    const bool serviceFits = c.serviceBytes <= kKeyringMaxService;
    if (serviceFits) {
      auto before = keyringSet(service, "u", "before");
      ASSERT_TRUE(before) << before.error().message();
    }
    auto st = keyringSet(service, "u", std::string(c.secretBytes, 'x'));
    EXPECT_EQ(st.has_value(), c.accepted) << c.serviceBytes << " " << c.secretBytes;
    if (c.accepted) {
      EXPECT_EQ(keyringGet(service, "u").value_or("").size(), c.secretBytes);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), "data passed to Set was too big");
      EXPECT_EQ(keyringGet(service, "u").value_or("<none>"), serviceFits ? "before" : "<none>");
    }
  }
  // A service of 511 bytes passes the check. Wine keeps a credential under a
  // registry key named by its target, which holds at most 255 characters, so
  // there the system refuses it with its own error; Windows takes it.
  std::string longest = uniqueService("longest");
  longest.resize(kKeyringMaxService, 's');
  Cleanup cleanup{longest, "u"};
  auto st = keyringSet(longest, "u", "v");
  if (!st) {
    EXPECT_NE(st.error().message(), "data passed to Set was too big");
  }
}

}  // namespace
}  // namespace vr::platform
