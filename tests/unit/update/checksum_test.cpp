#include <gtest/gtest.h>

#include "core/strings.hpp"
#include "update/checksum.hpp"

namespace vr::update {
namespace {

const std::string kData = "new executable\n";
const std::string kAsset = "velmor-registry_1.4.0_linux_amd64.tar.gz";

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

TEST(Sha256Hex, IsTheLowerCaseDigest) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(VerifyChecksum, AcceptsSha256sumFiles) {
  std::string digest = sha256Hex(kData);
  std::string other = sha256Hex("other");
  const std::string files[] = {
      digest + "  " + kAsset + "\n",
      other + "  checksums-other.zip\n\n" + digest + "  " + kAsset + "\n",  // empty lines skipped
      other + "  a.zip\r\n" + digest + "  " + kAsset + "\r\n",              // CR LF lines
      upper(digest) + "  " + kAsset,                                        // no final line feed
      // Names that begin with the asset's name are other files: the asset's
      // own line is found after them.
      other + "  " + kAsset + ".sig\n" + other + "  " + kAsset + ".sha256\n" + digest + "  " + kAsset + "\n",
      other + "  " + kAsset.substr(0, kAsset.size() - 3) + "\n" + digest + "  " + kAsset + "\n",
  };
  for (const auto& f : files) {
    auto st = verifyChecksum(f, kAsset, kData);
    EXPECT_TRUE(st.has_value()) << core::quote(f) << ": " << st.error().message();
  }
}

TEST(VerifyChecksum, ReportsEachFault) {
  std::string digest = sha256Hex(kData);
  std::string wrong = sha256Hex("something else");
  struct Case {
    std::string file, message;
  };
  const Case cases[] = {
      {digest + " " + kAsset + "\n", "incorrect checksum file format"},                 // one space
      {digest + "  " + kAsset + "  extra\n", "incorrect checksum file format"},         // three fields
      {digest.substr(1) + "  " + kAsset + "\n", "incorrect checksum file format"},      // 63 digits
      {std::string(64, 'g') + "  " + kAsset + "\n", "incorrect checksum file format"},  // not hex
      {"garbage\n" + digest + "  " + kAsset + "\n", "incorrect checksum file format"},  // any bad line
      {digest + "  other.tar.gz\n", "hash not found in checksum file"},
      {digest + "  ./" + kAsset + "\n", "hash not found in checksum file"},  // names match exactly
      {digest + "  " + kAsset + ".sig\n", "hash not found in checksum file"},
      {digest + "  " + kAsset.substr(1) + "\n", "hash not found in checksum file"},
      {"", "hash not found in checksum file"},
      {wrong + "  " + kAsset + "\n", "expected \"" + wrong + "\", found \"" + digest + "\": sha256 validation failed"},
      // A CR LF file is split at CR LF only, so a lone LF keeps two lines in one.
      {digest + "  a\n" + digest + "  " + kAsset + "\r\n", "incorrect checksum file format"},
  };
  for (const auto& c : cases) {
    auto st = verifyChecksum(c.file, kAsset, kData);
    ASSERT_FALSE(st.has_value()) << core::quote(c.file);
    EXPECT_EQ(st.error().message(), c.message) << core::quote(c.file);
  }
}

TEST(VerifyChecksum, MismatchCarriesItsIdentity) {
  auto st = verifyChecksum(sha256Hex("x") + "  " + kAsset + "\n", kAsset, kData);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(core::is(st.error(), kErrChecksumMismatch));
}

}  // namespace
}  // namespace vr::update
