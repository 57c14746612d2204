// What platform/file_shared.cpp and this header give each system's
// platform/file.hpp (platform/file.cpp, platform/win/file.cpp): the name of a
// temporary entry and the bounded read of a file. Included by those files
// alone (and the tests); scripts/check-layers refuses it elsewhere.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vr::platform {

// `pattern` with its last '*' replaced by random digits (appended when it has
// none): the name createTemp and createTempDir try.
std::string fillPattern(std::string_view pattern);

// Everything left in the regular file `path`, refusing more than `maxBytes`
// ("read <path>: larger than <maxBytes> bytes"). `readSome(char* into,
// size_t size)` is the system's read: a core::Result<size_t> of the bytes it
// put at `into` (0 at the end of the file) or the error to report.
// `claimedSize` is the size the system gives for the file (0: not known): a
// claim past the limit is refused unread; one within it is read straight
// into the string (up to 64 MiB, as a sparse file may only claim it), and
// what follows (a file that grew, or one whose size is not known, as those
// of /proc) is read in pieces.
template <class ReadSome>
core::Result<std::string> readBounded(const std::string& path, uint64_t claimedSize, size_t maxBytes,
                                      ReadSome readSome) {
  auto tooLarge = [&]() -> core::Result<std::string> {
    return core::fail(core::errorf("read {}: larger than {} bytes", path, maxBytes));
  };
  if (claimedSize > maxBytes) return tooLarge();
  constexpr uint64_t kReserveLimit = uint64_t{64} << 20;
  const auto expected = static_cast<size_t>(std::min(claimedSize, kReserveLimit));
  std::string out;
  if (expected > 0) {
    out.resize(expected);
    size_t got = 0;
    while (got < expected) {
      core::Result<size_t> n = readSome(out.data() + got, expected - got);
      if (!n) return core::fail(n.error());
      if (*n == 0) break;
      got += *n;
    }
    out.resize(got);
    if (got < expected) return out;
  }
  // The piece buffer is small: a large one moves every call below it onto
  // stack pages of their own, which a short command pays for at start-up.
  char buf[4096];
  for (;;) {
    core::Result<size_t> n = readSome(buf, sizeof buf);
    if (!n) return core::fail(n.error());
    if (*n == 0) break;
    if (out.size() + *n > maxBytes) return tooLarge();
    out.append(buf, *n);
  }
  return out;
}

}  // namespace vr::platform
