#include "platform/environment.hpp"

#include <malloc.h>
#include <pwd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string_view>

#include "platform/file.hpp"

namespace vr::platform {

std::optional<std::string_view> environmentVariable(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string_view(v);
}

core::Result<std::string> homeDir() {
  if (auto h = environmentVariable("HOME"); h && !h->empty()) return std::string(*h);
  if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::string(pw->pw_dir);
  return core::fail(core::Error("$HOME is not defined"));
}

namespace {
constexpr size_t kMaxCurrentDir = size_t{64} * 1024;
}  // namespace

core::Result<std::string> currentDir() {
  // getcwd(3) with a growing buffer, up to 64 KiB (PATH_MAX does not bound
  // the current folder's path).
  std::string buf(256, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) {
      buf.resize(std::char_traits<char>::length(buf.data()));
      return buf;
    }
    if (errno != ERANGE || buf.size() >= kMaxCurrentDir) return core::fail(core::sysError("getwd", errno));
    buf.resize(buf.size() * 2);
  }
}

core::Result<std::string> executablePath() { return realPath("/proc/self/exe"); }

std::optional<mode_t> processUmask() {
  // umask(2) cannot be read without setting it (a race with other threads);
  // Linux reports it in /proc/self/status. The program never changes it.
  static const std::optional<mode_t> mask = []() -> std::optional<mode_t> {
    // The file is about 1.5 KB.
    constexpr size_t kMaxStatusBytes = size_t{1} << 20;
    auto status = readFile("/proc/self/status", kMaxStatusBytes);
    if (!status) return std::nullopt;
    std::string_view text = *status;
    size_t at = text.find("\nUmask:");
    if (at == std::string_view::npos) return std::nullopt;
    at += 7;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    mode_t value = 0;
    size_t digits = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '7'; ++at, ++digits) value = value * 8 + (text[at] - '0');
    if (digits == 0 || value > 0777) return std::nullopt;
    return value;
  }();
  return mask;
}

bool stdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

int64_t nowUnixNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {

// Grows the heap by `room` at once and asks the kernel to back the new part
// with transparent huge pages: one fault then brings in 2 MB instead of 4 KB,
// which matters where a page fault is expensive (in a virtual machine it can
// cost 10 µs or more; a sync of 10,000 skills touches about 10 MB of heap).
// Only a hint: where the kernel offers no huge pages (or only for everything,
// or never), nothing changes but the size the heap reserves.
void growHeapInHugePages(size_t room) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  constexpr int kDefaultTopPad = 128 * 1024;
  // The heap grows by one block as large as its free top plus `room`, and
  // the block is freed at once (the trim threshold is above it, so the heap
  // keeps it). glibc touches no byte inside the block, only the small header
  // of what is left after it: the pages of the new part stay untouched until
  // the advice below is given, as huge pages need.
  auto* const before = static_cast<char*>(::sbrk(0));
  const size_t top = ::mallinfo2().keepcost;
  (void)::mallopt(M_TOP_PAD, 0);
  void* volatile block = std::malloc(top + room);  // volatile: a malloc freed unused may be left out
  std::free(block);
  (void)::mallopt(M_TOP_PAD, kDefaultTopPad);
  auto* const after = static_cast<char*>(::sbrk(0));
  auto address = [](const char* p) { return reinterpret_cast<uintptr_t>(p); };
  if (address(before) == UINTPTR_MAX || address(after) == UINTPTR_MAX || after <= before) return;
  // Whole huge pages only, and none holding the header at the end.
  constexpr uintptr_t kHeaderRoom = uintptr_t{64} << 10;
  if (static_cast<uintptr_t>(after - before) <= kHeaderRoom) return;
  char* const begin = before + (kHugePage - address(before) % kHugePage) % kHugePage;
  char* end = after - kHeaderRoom;
  end -= address(end) % kHugePage;
  if (end > begin) (void)::madvise(begin, static_cast<size_t>(end - begin), MADV_HUGEPAGE);
#else
  (void)room;
#endif
}

}  // namespace

void keepFreedMemory() {
  // The largest threshold glibc takes for mmap on 64-bit systems is 32 MB.
  constexpr int kLarge = 32 * 1024 * 1024;
  (void)::mallopt(M_TRIM_THRESHOLD, kLarge);
  (void)::mallopt(M_MMAP_THRESHOLD, kLarge);
  // Below the trim threshold, so that the room is not given back at once.
  constexpr size_t kHeapRoom = size_t{24} << 20;
  growHeapInHugePages(kHeapRoom);
}

}  // namespace vr::platform
