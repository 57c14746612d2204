// The parts of platform/file.hpp the same on every system: the names of
// temporary entries, removeAll without a progress count, and listDir over
// listDirEntries. The bounded read is platform/file_shared.hpp; the system
// calls are each system's (platform/file.cpp, platform/win/file.cpp).
#include "platform/file_shared.hpp"
#include "platform/file.hpp"

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>

#include "platform/environment.hpp"

namespace vr::platform {

namespace {

std::string randomDigits() {
  thread_local std::mt19937_64 rng(std::random_device{}() ^ static_cast<uint64_t>(nowUnixNanos()));
  return std::to_string(rng() % 10000000000ULL);
}

}  // namespace

std::string fillPattern(std::string_view pattern) {
  auto star = pattern.rfind('*');
  if (star == std::string_view::npos) return std::string(pattern) + randomDigits();
  return std::string(pattern.substr(0, star)) + randomDigits() + std::string(pattern.substr(star + 1));
}

Status removeAll(const std::string& path) {
  RemoveProgress progress;
  return removeAll(path, progress);
}

Result<std::vector<std::string>> listDir(const std::string& path) {
  auto entries = listDirEntries(path);
  if (!entries) return core::fail(entries.error());
  std::vector<std::string> names;
  names.reserve(entries->size());
  for (DirEntry& e : *entries) names.push_back(std::move(e.name));
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vr::platform
