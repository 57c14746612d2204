// The trust store handed to libcurl, and libcurl bound on first use.
#include "net/curl.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vr::net {
namespace {

struct TrustCase {
  const char* name;
  std::string envFile, envDir, builtin;
  std::set<std::string> files;  // what the injected check finds
  std::string caFile, caDir;    // the choice ("": libcurl's own)
};

TEST(ChooseTrustStore, Table) {
  const std::string debian = "/etc/ssl/certs/ca-certificates.crt";
  const std::string fedora = "/etc/pki/tls/certs/ca-bundle.crt";
  const std::string suse = "/etc/ssl/ca-bundle.pem";
  const std::string rhel = "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem";
  const std::string alpine = "/etc/ssl/cert.pem";
  const TrustCase cases[] = {
      {"built-in file present: libcurl's own", "", "", debian, {debian, fedora}, "", ""},
      {"built-in file missing on Fedora", "", "", debian, {fedora, rhel}, fedora, ""},
      {"built-in file missing on openSUSE", "", "", fedora, {suse}, suse, ""},
      {"built-in file missing, only the RHEL extracted bundle", "", "", debian, {rhel}, rhel, ""},
      {"built-in file missing on Alpine", "", "", fedora, {alpine}, alpine, ""},
      {"built-in file missing on Debian", "", "", fedora, {debian, alpine}, debian, ""},
      {"no built-in file: the first bundle found", "", "", "", {alpine, suse}, suse, ""},
      {"no built-in file and no bundle: libcurl's own", "", "", "", {}, "", ""},
      {"SSL_CERT_FILE wins over a present built-in", "/opt/ca.pem", "", debian, {debian}, "/opt/ca.pem", ""},
      {"SSL_CERT_FILE is taken as given, even when missing", "/opt/none.pem", "", "", {fedora}, "/opt/none.pem", ""},
      {"SSL_CERT_DIR with a present built-in file", "", "/opt/certs", debian, {debian}, "", "/opt/certs"},
      {"SSL_CERT_DIR with a missing built-in file", "", "/opt/certs", debian, {alpine}, alpine, "/opt/certs"},
      {"both variables", "/opt/ca.pem", "/opt/certs", debian, {debian}, "/opt/ca.pem", "/opt/certs"},
  };
  for (const auto& c : cases) {
    std::set<std::string> asked;
    auto isFile = [&](const std::string& p) {
      asked.insert(p);
      return c.files.count(p) > 0;
    };
    TrustStore t = chooseTrustStore(c.envFile, c.envDir, c.builtin, isFile);
    EXPECT_EQ(t.caFile, c.caFile) << c.name;
    EXPECT_EQ(t.caDir, c.caDir) << c.name;
    // SSL_CERT_FILE is never second-guessed: nothing is looked at then.
    if (!c.envFile.empty()) {
      EXPECT_TRUE(asked.empty()) << c.name;
    }
  }
}

TEST(ChooseTrustStore, TriesTheBundlesInOrderAndStopsAtTheFirstFound) {
  std::vector<std::string> asked;
  TrustStore t = chooseTrustStore("", "", "/nowhere/ca.crt", [&](const std::string& p) {
    asked.push_back(p);
    return p == kCaBundles[2];
  });
  EXPECT_EQ(t.caFile, kCaBundles[2]);
  EXPECT_EQ(asked, (std::vector<std::string>{"/nowhere/ca.crt", kCaBundles[0], kCaBundles[1], kCaBundles[2]}));
}

// The build machine has libcurl: it binds, and every function is there.
TEST(CurlApi, BindsOnceWithEveryFunction) {
  auto api = curlApi();
  ASSERT_TRUE(api) << api.error().message();
  const CurlApi* a = *api;
  EXPECT_TRUE(a->easyInit && a->easyCleanup && a->easyReset && a->easySetopt && a->easyPerform && a->easyGetinfo &&
              a->easyStrerror && a->slistAppend && a->slistFreeAll && a->shareInit && a->shareSetopt &&
              a->shareCleanup);
  auto again = curlApi();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, a);
  EXPECT_STREQ(a->easyStrerror(CURLE_OK), "No error");
}

}  // namespace
}  // namespace vr::net
