// The bounded read both systems' readFile stand on (platform/file_shared.hpp),
// over a stand-in for the system's read: a file that grows or shrinks after
// its size was taken, short reads and a failing read. Built on Windows too.
#include "platform/file_shared.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vr::platform {
namespace {

// A file's content as the system's read hands it out: at most `piece` bytes a
// call, and an error once `failAt` bytes are read.
struct FakeRead {
  explicit FakeRead(std::string text, size_t maxPiece = 1 << 20, std::optional<size_t> failFrom = {})
      : content(std::move(text)), piece(maxPiece), failAt(failFrom) {}

  std::string content;
  size_t piece;
  std::optional<size_t> failAt;
  size_t pos = 0;
  int calls = 0;

  core::Result<size_t> operator()(char* into, size_t size) {
    ++calls;
    if (failAt && pos >= *failAt) return core::fail(core::errorf("read f: the disk failed"));
    const size_t n = std::min({size, piece, content.size() - pos});
    std::memcpy(into, content.data() + pos, n);
    pos += n;
    return n;
  }
};

std::string text(size_t size) {
  std::string s(size, 'a');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

TEST(ReadBounded, ReadsWhatTheFileHoldsWhateverItsSizeClaimedAndRefusesMoreThanTheLimit) {
  struct Case {
    const char* name;
    size_t size;       // what the file holds
    uint64_t claimed;  // the size the system gave
    size_t limit;
    size_t piece;  // the most one read gives
    bool fits;
  };
  const std::vector<Case> cases = {
      {"as claimed", 10, 10, 10, 1 << 20, true},
      {"empty", 0, 0, 0, 1 << 20, true},
      {"no size claimed", 10000, 0, 10000, 1 << 20, true},
      {"no size claimed, over", 10001, 0, 10000, 1 << 20, false},
      {"grew after the size", 10, 4, 10, 1 << 20, true},
      {"grew past the limit", 11, 4, 10, 1 << 20, false},
      {"shrank after the size", 6, 10, 10, 1 << 20, true},
      {"short reads", 10000, 10000, 10000, 3, true},
      {"short reads, grew past the limit", 5000, 4096, 4999, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRead read{text(c.size), c.piece};
    auto got = readBounded("f", c.claimed, c.limit, std::ref(read));
    if (c.fits) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, read.content);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), "read f: larger than " + std::to_string(c.limit) + " bytes");
    }
  }
}

TEST(ReadBounded, AClaimPastTheLimitIsRefusedUnreadAndAFailedReadIsTheReadersError) {
  FakeRead big{text(100)};
  auto refused = readBounded("f", 100, 99, std::ref(big));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "read f: larger than 99 bytes");
  EXPECT_EQ(big.calls, 0);

  // Within the size claimed, and in the pieces after it.
  for (size_t failAt : {size_t{0}, size_t{5}, size_t{10}, size_t{5000}}) {
    SCOPED_TRACE(failAt);
    FakeRead failing{text(6000), 3, failAt};
    auto got = readBounded("f", 10, 1 << 20, std::ref(failing));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "read f: the disk failed");
  }
}

}  // namespace
}  // namespace vr::platform
