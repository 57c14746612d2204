// SHA-256 against the FIPS 180-4 example messages and, around the padding
// boundaries (55/56 bytes: the length still fits the last block or needs a
// second one; 64: a whole block), against digests computed with sha256sum.
#include "core/sha256.hpp"

#include "core/sha256_testing.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>

namespace vr::core {
namespace {

// Bytes 0..255 in a mixed order, so every bit position and the high bytes
// (which go wrong with a signed char) are exercised.
std::string patterned(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + 11) % 256);
  return s;
}

struct Known {
  std::string message;
  const char* digest;
};

TEST(Sha256, StandardVectors) {
  const Known cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 448 bits: the padding needs a second block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrst"
       "u",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(sha256Hex(c.message), c.digest) << c.message.size() << " bytes";
}

// Digests of patterned(n) from: python3 -c 'import sys; sys.stdout.buffer.write(bytes((i*37+11)%256 for i in
// range(N)))' | sha256sum
const std::pair<size_t, const char*> kAroundBoundaries[] = {
    {1, "e7cf46a078fed4fafd0b5e3aff144802b853f8ae459a4f0c14add3314b7cc3a6"},
    {55, "2900465fcb533e05a158fd2b3be0e5e3b03740d83060aa3580e0d98a96bf2384"},
    {56, "31454ff48ef36af2f08fd511bdc37d9d5855ac23e992e5ff5445cb6b7674a674"},
    {57, "bcc0a5d3791b985b7550e04ca660a6c63a589ba1edd2283c8e110e5b515df124"},
    {63, "5f6401b96532c36de4e65beec0409b69b1d181864c8009b7a04f43e5d56350d1"},
    {64, "94eb5de4943613fd048dc93393ab06877405faa39c11f53e9386083339833e7e"},
    {65, "fc518669b6eb4b4dd91827ecacef86689c725bd5bab888fd3b26dbb196eec954"},
    {111, "aeca4f5a02aead30b044df2ce00b97f2f4874c25352eaa1916a1831819dcc3dd"},
    {119, "b0dc41b1a384e2f1203f0351b38fbeaafceef577ce1191d5bfc25da39f721eae"},
    {120, "5df24dd802ac26132ce608dcb5f09841eef039ee0f152acf98d26d17fe4e88e6"},
    {127, "0fe729ff19257bd6fec853acc2ea355f6b34b58e6c0f684c3e188fcdfcd9baae"},
    {128, "0aedd4856f8eba0963627336ad5144a9a7dbe12498e6066f0165fc97d8ddee4c"},
    {129, "4f1757ae4bffbae86d775b831765b75af154d52f7deaa46dd378051a2d3ad57f"},
    {1000, "57799de80e3dd6e2ac4d40c41a150d1662f7f87d0d994776a2fdc37c39b0ea4e"},
};

TEST(Sha256, LengthsAroundThePaddingBoundaries) {
  for (const auto& [n, digest] : kAroundBoundaries) EXPECT_EQ(sha256Hex(patterned(n)), digest) << n << " bytes";
}

std::string hex(const Sha256::Digest& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : d) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xf]);
  }
  return out;
}

// The message given in pieces of every split (and byte by byte) hashes as the
// whole: the buffering of a partial block is right on every path.
TEST(Sha256, PiecesHashLikeTheWhole) {
  for (const auto& [n, digest] : kAroundBoundaries) {
    if (n > 200) continue;
    const std::string msg = patterned(n);
    for (size_t cut = 0; cut <= n; ++cut) {
      Sha256 h;
      h.update(std::string_view(msg).substr(0, cut));
      h.update("");
      h.update(std::string_view(msg).substr(cut));
      ASSERT_EQ(hex(h.finish()), digest) << n << " bytes cut at " << cut;
    }
    Sha256 bytewise;
    for (char c : msg) bytewise.update(std::string_view(&c, 1));
    EXPECT_EQ(hex(bytewise.finish()), digest) << n << " bytes one at a time";
  }
}

// Both ways of compressing a block give the same state, for blocks and states
// of every kind: the digests above check whichever way Sha256 takes here,
// this checks the other one too (on a processor without the SHA extensions
// only the portable way exists, and the digests check it).
TEST(Sha256, TheExtensionsCompressAsThePortableRounds) {
  std::array<uint32_t, 8> probe{};
  const unsigned char zeros[64] = {};
  if (!sha256CompressExtensions(probe, zeros)) GTEST_SKIP() << "no SHA extensions on this processor";
  std::mt19937_64 random(20261218);
  for (int round = 0; round < 2000; ++round) {
    std::array<uint32_t, 8> state{};
    for (uint32_t& word : state) word = static_cast<uint32_t>(random());
    unsigned char block[64];
    for (unsigned char& b : block) b = static_cast<unsigned char>(random());
    if (round == 0) std::fill(std::begin(block), std::end(block), 0xFF);
    std::array<uint32_t, 8> portable = state, extensions = state;
    sha256CompressPortable(portable, block);
    ASSERT_TRUE(sha256CompressExtensions(extensions, block));
    ASSERT_EQ(portable, extensions) << "round " << round;
  }
}

}  // namespace
}  // namespace vr::core
