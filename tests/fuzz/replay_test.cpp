// Runs every fuzz target's body (fuzz/targets) over its committed seeds
// (fuzz/corpus/<target>) and the inputs of past findings
// (fuzz/regressions/<target>), so each finding stays mended in `make test`.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "targets/target.hpp"

namespace vr::fuzz {

namespace {

std::vector<Target>& registry() {
  static std::vector<Target> all;
  return all;
}

struct PropertyFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

namespace fs = std::filesystem;

const fs::path kFuzzDir = fs::path(VR_SOURCE_DIR) / "fuzz";

std::vector<fs::path> inputsOf(const std::string& target) {
  std::vector<fs::path> out;
  for (const char* kind : {"corpus", "regressions"}) {
    fs::path dir = kFuzzDir / kind / target;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.is_regular_file()) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

Registration::Registration(const char* name, TargetFn fn) { registry().push_back(Target{name, fn}); }

const std::vector<Target>& targets() { return registry(); }

void checkFailed(const char* file, int line, const std::string& what) {
  throw PropertyFailed(fmt::format("{}:{}: {}", fs::path(file).filename().string(), line, what));
}

namespace {

class FuzzReplay : public testing::TestWithParam<std::string> {};

TEST_P(FuzzReplay, EverySeedAndRegressionInputHoldsItsProperties) {
  const std::string name = GetParam();
  auto it = std::find_if(targets().begin(), targets().end(), [&](const Target& t) { return t.name == name; });
  ASSERT_NE(it, targets().end());
  auto inputs = inputsOf(name);
  // Every target ships seeds: an empty folder would make this test pass on nothing.
  ASSERT_FALSE(inputs.empty()) << "no seeds under fuzz/corpus/" << name;
  for (const auto& path : inputs) {
    std::string bytes = readBytes(path);
    try {
      EXPECT_EQ(it->fn(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0) << path;
    } catch (const PropertyFailed& e) {
      ADD_FAILURE() << path.filename() << ": " << e.what();
    }
  }
}

std::vector<std::string> targetNames() {
  std::vector<std::string> names;
  for (const auto& t : targets()) names.push_back(t.name);
  std::sort(names.begin(), names.end());
  return names;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, testing::ValuesIn(targetNames()),
                         [](const testing::TestParamInfo<std::string>& p) { return p.param; });

// Input folders name existing targets, so no regression input is skipped by a
// misspelt folder.
TEST(FuzzReplayLayout, EveryInputFolderNamesATarget) {
  std::set<std::string> names;
  for (const auto& t : targets()) names.insert(t.name);
  for (const char* kind : {"corpus", "regressions"}) {
    fs::path dir = kFuzzDir / kind;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir))
      EXPECT_TRUE(names.count(entry.path().filename().string())) << entry.path();
  }
}

// A failing property reaches the test as a failure, not a crash or a pass.
TEST(FuzzReplayLayout, AFailedPropertyIsReported) { EXPECT_THROW(checkFailed("f.cpp", 1, "broken"), PropertyFailed); }

}  // namespace
}  // namespace vr::fuzz
