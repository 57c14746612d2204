/*
 * Tests the configuration rules: skip-ID normalization, one-slash trimming, and choosing the
 * configuration file inside a registry folder. Each file-system case builds its own files in a
 * fresh test::TempDir.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cfg/config.hpp"
#include "support/testutil.hpp"

namespace vr::cfg {
namespace {

// Each entry is trimmed of spaces, tabs and line breaks, and later duplicates are dropped with
// case-sensitive comparison. An entry that is empty after trimming fails with its zero-based index
// in the input. In the last case that index is 3, even though the duplicate "a" would have been
// dropped.
TEST(NormalizeSkipIds, TrimsAndKeepsFirstOccurrences) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> want;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{}, {}, ""},
      {{" a ", "b", "a"}, {"a", "b"}, ""},
      {{"A", "a", "A "}, {"A", "a"}, ""},
      {{"\ta\r\n", "b"}, {"a", "b"}, ""},
      {{"a", "  "}, {}, "entry 1 is empty"},
      {{""}, {}, "entry 0 is empty"},
      {{"a", "a", "b", "\t"}, {}, "entry 3 is empty"},
  };
  for (const auto& c : cases) {
    auto got = normalizeSkipIds(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.err);
    }
  }
}

// Exactly one trailing "/" is removed, and text without one, including empty text, is returned
// unchanged.
TEST(TrimOneTrailingSlash, RemovesOnlyOne) {
  EXPECT_EQ(trimOneTrailingSlash("https://reg/"), "https://reg");
  EXPECT_EQ(trimOneTrailingSlash("https://reg//"), "https://reg/");
  EXPECT_EQ(trimOneTrailingSlash("https://reg"), "https://reg");
  EXPECT_EQ(trimOneTrailingSlash(""), "");
}

// config.yaml wins over config.yml. When neither exists the answer is config.yaml with exists
// false. A folder named config.yaml still counts as existing and is chosen.
TEST(ResolveConfigPath, PrefersYamlThenYmlThenANewYaml) {
  struct Case {
    std::string name;
    std::vector<std::string> files;  // created in the registry folder; a trailing "/" makes a folder
    std::string want;                // file name chosen
    bool exists;
  };
  const std::vector<Case> cases = {
      {"neither", {}, "config.yaml", false},
      {"only yaml", {"config.yaml"}, "config.yaml", true},
      {"only yml", {"config.yml"}, "config.yml", true},
      {"both", {"config.yaml", "config.yml"}, "config.yaml", true},
      {"yaml is a folder", {"config.yaml/", "config.yml"}, "config.yaml", true},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    for (const auto& f : c.files) {
      // A trailing "/" in the case list marks a folder to create instead of a file.
      if (f.back() == '/')
        ::mkdir(dir.sub(f).c_str(), 0755);
      else
        test::writeFile(dir.sub(f), "x: 1\n");
    }
    auto got = resolveConfigPath(dir.path());
    EXPECT_FALSE(got.error.has_value()) << c.name;
    EXPECT_EQ(got.resolved.path, dir.sub(c.want)) << c.name;
    EXPECT_EQ(got.resolved.exists, c.exists) << c.name;
  }
}

// A registry folder that does not exist is not an error: the path points to a new config.yaml.
TEST(ResolveConfigPath, MissingFolderIsANewFile) {
  test::TempDir dir;
  auto got = resolveConfigPath(dir.sub("absent"));
  EXPECT_FALSE(got.error.has_value());
  EXPECT_EQ(got.resolved.path, dir.sub("absent/config.yaml"));
  EXPECT_FALSE(got.resolved.exists);
}

TEST(ResolveConfigPath, LookUpErrorComesWithThePath) {
  // The registry "folder" is a file: the look-up fails with "not a
  // directory", which is not "does not exist".
  test::TempDir dir;
  test::writeFile(dir.sub("reg"), "");
  // The registry path names a plain file, so looking inside it fails.
  auto got = resolveConfigPath(dir.sub("reg"));
  ASSERT_TRUE(got.error.has_value());
  // The path is still filled in on failure, so callers can report it.
  EXPECT_EQ(got.resolved.path, dir.sub("reg/config.yaml"));
  EXPECT_FALSE(got.resolved.exists);
  // The error message includes the path whose look-up failed.
  EXPECT_NE(got.error->message().find(dir.sub("reg/config.yaml")), std::string::npos) << got.error->message();
}

}  // namespace
}  // namespace vr::cfg
