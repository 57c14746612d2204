// What the process reads from its surroundings: home and current folder, its
// executable, its umask and the clock.
#include <malloc.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/environment.hpp"
#include "support/scoped_variable.hpp"

namespace vr::platform {
namespace {

using test::ScopedVariable;

TEST(HomeDir, IsTheHomeVariableWhenSet) {
  ScopedVariable home("HOME", "/some/where/else");
  EXPECT_EQ(homeDir().value(), "/some/where/else");
}

TEST(HomeDir, FallsBackToThePasswordDatabaseWhenUnsetOrEmpty) {
  struct passwd* pw = ::getpwuid(::getuid());
  if (!pw || !pw->pw_dir || !*pw->pw_dir) GTEST_SKIP() << "no home folder in the password database";
  const std::string fromDatabase = pw->pw_dir;
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(value ? "empty" : "unset");
    ScopedVariable home("HOME", value);
    EXPECT_EQ(homeDir().value(), fromDatabase);
  }
}

TEST(CurrentDir, IsTheProcessWorkingFolder) {
  EXPECT_EQ(currentDir().value(), std::filesystem::current_path().string());
}

TEST(ExecutablePath, IsTheRealPathOfThisTestProgram) {
  auto exe = executablePath();
  ASSERT_TRUE(exe) << exe.error().message();
  EXPECT_EQ(*exe, std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_EQ(std::filesystem::path(*exe).filename(), "unit_platform");
}

TEST(ProcessUmask, MatchesTheMaskTheKernelHolds) {
  const mode_t actual = ::umask(0);
  ::umask(actual);
  auto mask = processUmask();
  ASSERT_TRUE(mask.has_value());
  EXPECT_EQ(*mask, actual);
}

TEST(KeepFreedMemory, ALargeBufferComesFromTheHeapAndItsPagesStayAfterItIsFreed) {
  // Without the call glibc maps a buffer of this size on its own (and unmaps
  // it when freed), and gives a large free top of the heap back.
  constexpr size_t kSize = 24u << 20;
  keepFreedMemory();
  const size_t mappedBefore = mallinfo2().hblkhd;
  void* volatile big = std::malloc(kSize);  // volatile: the pair is not optimised away
  ASSERT_NE(big, nullptr);
  std::memset(big, 1, kSize);
  EXPECT_EQ(mallinfo2().hblkhd, mappedBefore);
  const size_t heapWithIt = mallinfo2().arena;
  std::free(big);
  EXPECT_EQ(mallinfo2().arena, heapWithIt);
}

// Whether some mapping of the heap carries the huge-page advice ("hg" in its
// VmFlags).
bool heapAdvisedHugePages() {
  std::ifstream smaps("/proc/self/smaps");
  bool inHeap = false;
  for (std::string line; std::getline(smaps, line);) {
    // A mapping's first line starts with its address (lower-case hex); its
    // fields start with a capitalised name.
    const bool header = !line.empty() && ((line[0] >= '0' && line[0] <= '9') || (line[0] >= 'a' && line[0] <= 'f'));
    if (header) {
      inHeap = line.ends_with("[heap]");
    } else if (inHeap && line.starts_with("VmFlags:") && (line + " ").find(" hg ") != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(KeepFreedMemory, AsksForHugePagesOnTheHeapWhereTheKernelOffersThem) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator owns the heap";
#endif
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled"))
    GTEST_SKIP() << "this kernel has no transparent huge pages";
  keepFreedMemory();
  EXPECT_TRUE(heapAdvisedHugePages());
  // The heap still serves and takes back memory as before.
  void* volatile block = std::malloc(8u << 20);
  ASSERT_NE(block, nullptr);
  std::memset(block, 2, 8u << 20);
  std::free(block);
}

TEST(NowUnixNanos, FollowsTheSystemClock) {
  auto nanos = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const int64_t before = nanos();
  const int64_t now = nowUnixNanos();
  const int64_t after = nanos();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace vr::platform
