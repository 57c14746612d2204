/*
 * Checks that startupCodeRange rounds begin down and end up to whole pages. For example,
 * 0x10ff0..0x3c010 becomes 0x10000..0x3d000. It yields 0..0 when end is not after begin, when the
 * span is one byte over the 1 MiB limit, or when the page size is zero.
 */
#include "platform/code_pages.hpp"

#include <gtest/gtest.h>

namespace vr::platform {
namespace {

TEST(StartupCodeRange, CoversWholePagesBetweenTheMarkersOrNothing) {
  constexpr uintptr_t kPage = 4096;
  constexpr uintptr_t kLimit = uintptr_t{1} << 20;
  struct Case {
    const char* what;
    uintptr_t begin, end;
    uintptr_t wantBegin, wantEnd;
  } cases[] = {
      {"markers in one page", 0x10010, 0x10200, 0x10000, 0x11000},
      {"stretch over pages", 0x10ff0, 0x3c010, 0x10000, 0x3d000},
      {"end on a page boundary", 0x20000, 0x30000, 0x20000, 0x30000},
      {"exactly the limit", 0x100000, 0x200000, 0x100000, 0x200000},
      {"past the limit: markers not around the code", 0x100000, 0x200001, 0, 0},
      {"end before begin", 0x30000, 0x20000, 0, 0},
      {"same address", 0x30000, 0x30000, 0, 0},
  };
  for (const Case& c : cases) {
    CodeRange r = startupCodeRange(c.begin, c.end, kPage, kLimit);
    EXPECT_EQ(r.begin, c.wantBegin) << c.what;
    EXPECT_EQ(r.end, c.wantEnd) << c.what;
  }
  EXPECT_EQ(startupCodeRange(0x1000, 0x2000, 0, kLimit).end, 0u) << "no page size";
}

}  // namespace
}  // namespace vr::platform
