/*
 * Tests parseConfig, which turns YAML text into registry and local settings or into an error
 * naming the given path, and load, which picks and reads the config file in a folder. expectConfig
 * checks every field of a successful parse against a Want, so each case states the whole expected
 * result. The failure tests pin three message families. "invalid <key> in <path>" is for values
 * that break a rule. "failed to parse config file" is for nodes of the wrong shape. "failed to
 * read config file ... While parsing config" is for YAML-level errors.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cfg/config.hpp"
#include "support/testutil.hpp"

namespace vr::cfg {
namespace {

// Passed to parseConfig as the path to report, so it appears in every expected error message
// below.
const std::string kPath = "/home/u/.velmor-registry/config.yaml";

// Expected values for one parse. Defaults let cases name only the fields they care about, and an
// empty mode means no mode was set.
struct Want {
  std::string baseUrl = {};
  std::string authBaseUrl = {};
  std::vector<std::string> skipIds = {};
  std::string mode = {};
  bool override = false;
  bool fileOnly = false;
};

// Checks the URLs both as their text and as BaseUrl values, so a case fails if either the
// normalized text or the parsed parts differ.
void expectConfig(const std::string& name, const std::string& text, const Want& want) {
  auto got = parseConfig(text, kPath);
  // An ASSERT inside a helper returns only from the helper, so a failed parse ends this check and
  // the calling test goes on to its next case.
  ASSERT_TRUE(got.has_value()) << name << ": " << got.error().message();
  EXPECT_EQ(got->registry.baseUrl.text(), want.baseUrl) << name;
  EXPECT_EQ(got->registry.authBaseUrl.text(), want.authBaseUrl) << name;
  // The parts kept are those of the text.
  EXPECT_TRUE(got->registry.baseUrl == net::BaseUrl::parse(want.baseUrl).value()) << name;
  // The text never omits the auth URL from Want: when the config has none, the expected auth URL
  // is the base URL.
  EXPECT_TRUE(got->registry.authBaseUrl == net::BaseUrl::parse(want.authBaseUrl).value()) << name;
  EXPECT_EQ(got->local.skills.skipIds, want.skipIds) << name;
  // An absent mode becomes "", which is how a Want with an empty mode checks that no mode was
  // read.
  EXPECT_EQ(got->local.skills.mode ? std::string(modeText(*got->local.skills.mode)) : "", want.mode) << name;
  EXPECT_EQ(got->local.skills.link.override, want.override) << name;
  EXPECT_EQ(got->local.credentials.fileOnly, want.fileOnly) << name;
}

// Ends while still inside the registry mapping, so appended lines indented by two spaces, such as
// auth_base_url, still belong to registry.
const std::string kBase = "registry:\n  base_url: https://reg\n";

TEST(ParseConfig, ReadsEveryField) {
  // The skip ids ' a ', b, a become {"a", "b"}: each is trimmed, and the repeated "a" is dropped
  // while first-seen order is kept. Each URL loses its trailing slash, and the port 8443 is kept.
  expectConfig("full",
               "registry:\n"
               "  base_url: https://reg.example.com/\n"
               "  auth_base_url: https://auth.example.com:8443/\n"
               "local:\n"
               "  skills:\n"
               "    skip_ids:\n"
               "      - ' a '\n"
               "      - b\n"
               "      - a\n"
               "    mode: codex\n"
               "    link:\n"
               "      override: true\n"
               "  credentials:\n"
               "    file_only: true\n",
               {"https://reg.example.com", "https://auth.example.com:8443", {"a", "b"}, "codex", true, true});
  // With no auth_base_url, the auth URL falls back to the base URL.
  expectConfig("only base url", "registry:\n  base_url: https://reg/\n",
               {.baseUrl = "https://reg", .authBaseUrl = "https://reg"});
  expectConfig("one slash removed from each", "registry:\n  base_url: https://reg/\n  auth_base_url: https://a/\n",
               {.baseUrl = "https://reg", .authBaseUrl = "https://a"});
  expectConfig("localhost over http", "registry:\n  base_url: http://localhost:8080\n",
               {.baseUrl = "http://localhost:8080", .authBaseUrl = "http://localhost:8080"});
  // CRLF line ends read the same as LF, and no stray carriage return is left in the values.
  expectConfig("CRLF line ends", "registry:\r\n  base_url: https://reg\r\nlocal:\r\n  skills:\r\n    mode: claude\r\n",
               {.baseUrl = "https://reg", .authBaseUrl = "https://reg", .mode = "claude"});
}

TEST(ParseConfig, KeysAreMatchedWithoutRegardToCase) {
  // The single text x becomes a one-element list. Upper-case TRUE is accepted for file_only, which
  // elsewhere accepts only real booleans.
  expectConfig("upper and mixed case",
               "Registry:\n  BASE_URL: https://reg\nLOCAL:\n  Skills:\n    Mode: copilot\n"
               "    Skip_IDs: x\n  Credentials:\n    File_Only: TRUE\n",
               {"https://reg", "https://reg", {"x"}, "copilot", false, true});
  expectConfig("upper and mixed case, override on",
               "REGISTRY:\n  Base_Url: https://reg\nLocal:\n  SKILLS:\n    LINK:\n      OVERRIDE: True\n",
               {.baseUrl = "https://reg", .authBaseUrl = "https://reg", .override = true});
  // Keys that fold to the same name read as one mapping, later values winning.
  expectConfig(
      "folded duplicates merge",
      "Registry:\n  base_url: https://old\n  auth_base_url: https://auth\nregistry:\n  base_url: https://new\n",
      {.baseUrl = "https://new", .authBaseUrl = "https://auth"});
}

// Unknown keys are skipped at every level, even when they hold lists or mappings.
TEST(ParseConfig, IgnoresUnknownKeysAndNulls) {
  expectConfig("unknown keys",
               "extra: [1, 2]\nregistry:\n  base_url: https://reg\n  other: {a: b}\nlocal:\n  unknown: 5\n"
               "  skills:\n    link:\n      other: x\n",
               {.baseUrl = "https://reg", .authBaseUrl = "https://reg"});
  // An empty value, ~ and null all count as absent, so the auth URL still falls back to the base
  // URL.
  expectConfig(
      "null values are absent",
      kBase + "  auth_base_url:\nlocal:\n  skills:\n    mode:\n    skip_ids: ~\n    link:\n      override: null\n",
      {.baseUrl = "https://reg", .authBaseUrl = "https://reg"});
  // A bare "local:" is a null section and is read as if it were missing.
  expectConfig("null sections are absent", kBase + "local:\n",
               {.baseUrl = "https://reg", .authBaseUrl = "https://reg"});
  // An alias is replaced by the mapping its anchor names, so registry reads the anchored base_url.
  expectConfig("aliases are followed", "defaults: &d\n  base_url: https://reg\nregistry: *d\n",
               {.baseUrl = "https://reg", .authBaseUrl = "https://reg"});
}

TEST(ParseConfig, ConvertsScalarsLeniently) {
  struct Case {
    std::string name, local;
    Want want;
  };
  // Builds a Want with the fixed kBase URLs and file_only off, so each case gives only the ids,
  // mode and override.
  auto w = [](std::vector<std::string> ids, std::string mode, bool override) {
    return Want{"https://reg", "https://reg", std::move(ids), std::move(mode), override, false};
  };
  // Numbers keep their source spelling as ids, so 0x1F stays "0x1F", not 31. override reads text
  // by content: "true", T, 1 and -2.5 give true, while '0', '', 0x0 and 0.0e3 give false.
  const std::vector<Case> cases = {
      {"single text is split at commas", "  skills:\n    skip_ids: a,b\n", w({"a", "b"}, "", false)},
      {"spaces around split ids are trimmed", "  skills:\n    skip_ids: ' a , b '\n", w({"a", "b"}, "", false)},
      {"empty text is an empty list", "  skills:\n    skip_ids: ''\n", w({}, "", false)},
      {"a number is a one-element list", "  skills:\n    skip_ids: 42\n", w({"42"}, "", false)},
      {"numbers and booleans in a list", "  skills:\n    skip_ids: [1, true, 0x1F]\n",
       w({"1", "true", "0x1F"}, "", false)},
      {"flow list", "  skills:\n    skip_ids: [a, b, a]\n", w({"a", "b"}, "", false)},
      {"quoted true override", "  skills:\n    link:\n      override: \"true\"\n", w({}, "", true)},
      {"T override", "  skills:\n    link:\n      override: T\n", w({}, "", true)},
      {"1 override", "  skills:\n    link:\n      override: 1\n", w({}, "", true)},
      {"text 0 override", "  skills:\n    link:\n      override: '0'\n", w({}, "", false)},
      {"empty text override", "  skills:\n    link:\n      override: ''\n", w({}, "", false)},
      {"zero number override", "  skills:\n    link:\n      override: 0x0\n", w({}, "", false)},
      {"zero float override", "  skills:\n    link:\n      override: 0.0e3\n", w({}, "", false)},
      {"non-zero number override", "  skills:\n    link:\n      override: -2.5\n", w({}, "", true)},
      {"tagged bool override", "  skills:\n    link:\n      override: !!bool false\n", w({}, "", false)},
      {"quoted mode", "  skills:\n    mode: 'claude'\n", w({}, "claude", false)},
  };
  // Each snippet is placed under "local:" after the kBase registry section.
  for (const auto& c : cases) expectConfig(c.name, kBase + "local:\n" + c.local, c.want);
}

TEST(ParseConfig, FileOnlyMustBeARealBoolean) {
  // Only true and false are accepted, in three casings, plain or with the !!bool tag.
  for (const char* ok : {"true", "True", "TRUE", "false", "False", "FALSE", "!!bool true", "!!bool \"false\""}) {
    auto got = parseConfig(kBase + "local:\n  credentials:\n    file_only: " + ok + "\n", kPath);
    EXPECT_TRUE(got.has_value()) << ok << ": " << got.error().message();
  }
  // The !!bool tag wins over quoting: the quoted "true" reads as true here, while the untagged
  // quoted form is rejected below.
  auto on = parseConfig(kBase + "local:\n  credentials:\n    file_only: !!bool \"true\"\n", kPath);
  ASSERT_TRUE(on.has_value());
  EXPECT_TRUE(on->local.credentials.fileOnly);

  // One message covers every rejected form, without echoing the value.
  const std::string want = "invalid local.credentials.file_only in " + kPath + ": must be a boolean";
  // Null and empty values are rejected here, although for the other keys they count as absent.
  for (const char* bad : {"\"true\"", "'false'", "1", "0", "yes", "on", "maybe", "[true]", "{a: b}", "", "~"}) {
    auto got = parseConfig(kBase + "local:\n  credentials:\n    file_only: " + bad + "\n", kPath);
    ASSERT_FALSE(got.has_value()) << bad;
    EXPECT_EQ(got.error().message(), want) << bad;
  }
  // The check comes before the conversion of the other values.
  auto first = parseConfig(kBase +
                               "local:\n  skills:\n    link:\n      override: maybe\n  Credentials:\n"
                               "    FILE_ONLY: '1'\n",
                           kPath);
  // The file_only key is found through case folding, and its error is reported even though
  // override: maybe would also fail.
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().message(), want);
}

// "*name, *name, ..." with `count` aliases.
std::string aliasList(int count, const std::string& name) {
  std::string out;
  // For count 3 and name "big", this gives "*big, *big, *big". The first alias has no leading ",
  // ".
  for (int i = 0; i < count; ++i) out += (i ? ", *" : "*") + name;
  return out;
}

// prefixOnly cases pin only the start of the message, because the text that follows is not fixed
// here.
TEST(ParseConfig, ReportsEveryFailure) {
  const std::string parse = "failed to parse config file at " + kPath + ": ";
  const std::string syntax = "failed to read config file at " + kPath + ": While parsing config: ";
  struct Case {
    std::string name, text, want;
    bool prefixOnly = false;
  };
  // An empty file, a file of comments, a null document and a missing base_url all end in the same
  // empty-URL message. Skip ids are counted from 0, so "entry 1" is the second one. A mode is
  // matched exactly, with no trimming or case folding, and is shown with escapes and with its
  // source spelling, such as "1.50".
  const std::vector<Case> cases = {
      {"empty file", "", "invalid registry.base_url in " + kPath + ": URL must not be empty"},
      {"only comments", "# nothing here\n\n", "invalid registry.base_url in " + kPath + ": URL must not be empty"},
      {"null document", "---\n~\n", "invalid registry.base_url in " + kPath + ": URL must not be empty"},
      {"no base url", "local:\n  skills:\n    mode: codex\n",
       "invalid registry.base_url in " + kPath + ": URL must not be empty"},
      {"http for another host", "registry:\n  base_url: http://reg\n",
       "invalid registry.base_url in " + kPath +
           ": scheme must be https, or http for localhost/127.0.0.1, got \"http\""},
      {"bare host", "registry:\n  base_url: reg\n",
       "invalid registry.base_url in " + kPath + ": scheme must be https, or http for localhost/127.0.0.1, got \"\""},
      {"url with path", "registry:\n  base_url: https://reg/api\n",
       "invalid registry.base_url in " + kPath +
           ": URL must be an origin without a path, such as https://registry.example.com"},
      {"url not trimmed", "registry:\n  base_url: 'https://reg '\n",
       "invalid registry.base_url in " + kPath + ": not a valid URL"},
      {"bad auth url", kBase + "  auth_base_url: https://user@auth\n",
       "invalid registry.auth_base_url in " + kPath + ": URL must not include credentials"},
      {"blank skip id", kBase + "local:\n  skills:\n    skip_ids: [a, '  ']\n",
       "invalid local.skills.skip_ids in " + kPath + ": entry 1 is empty"},
      {"empty piece of a split", kBase + "local:\n  skills:\n    skip_ids: a,,b\n",
       "invalid local.skills.skip_ids in " + kPath + ": entry 1 is empty"},
      {"null skip id", kBase + "local:\n  skills:\n    skip_ids: [a, ~]\n",
       "invalid local.skills.skip_ids in " + kPath + ": entry 1 is empty"},
      {"mode case matters", kBase + "local:\n  skills:\n    mode: Claude\n",
       "invalid local.skills.mode in " + kPath + ": must be one of claude, codex, copilot, got \"Claude\""},
      {"mode is not trimmed", kBase + "local:\n  skills:\n    mode: \"codex \"\n",
       "invalid local.skills.mode in " + kPath + ": must be one of claude, codex, copilot, got \"codex \""},
      {"mode escapes", kBase + "local:\n  skills:\n    mode: \"co\\tdex\"\n",
       "invalid local.skills.mode in " + kPath + ": must be one of claude, codex, copilot, got \"co\\tdex\""},
      {"number as mode", kBase + "local:\n  skills:\n    mode: 1.50\n",
       "invalid local.skills.mode in " + kPath + ": must be one of claude, codex, copilot, got \"1.50\""},
      {"mapping where text is expected", "registry:\n  base_url: {a: b}\n",
       parse + "registry.base_url: expected a text value, got a mapping"},
      {"list where text is expected", kBase + "local:\n  skills:\n    mode: [codex]\n",
       parse + "local.skills.mode: expected a text value, got a sequence"},
      {"text where a mapping is expected", "registry: https://reg\n",
       parse + "registry: expected a mapping, got a scalar"},
      {"list where a mapping is expected", kBase + "local:\n  - skills\n",
       parse + "local: expected a mapping, got a sequence"},
      {"credentials not a mapping", kBase + "local:\n  credentials: file\n",
       parse + "local.credentials: expected a mapping, got a scalar"},
      {"not a boolean word", kBase + "local:\n  skills:\n    link:\n      override: maybe\n",
       parse + "local.skills.link.override: cannot read \"maybe\" as a yes/no value"},
      {"yes is not a boolean word", kBase + "local:\n  skills:\n    link:\n      override: yes\n",
       parse + "local.skills.link.override: cannot read \"yes\" as a yes/no value"},
      {"nested list in skip ids", kBase + "local:\n  skills:\n    skip_ids: [[a]]\n",
       parse + "local.skills.skip_ids[0]: expected a text value, got a sequence"},
      {"mapping as skip ids", kBase + "local:\n  skills:\n    skip_ids: {a: b}\n",
       parse + "local.skills.skip_ids: expected a list, got a mapping"},
      {"top-level sequence", "- a\n- b\n", syntax + "the top level must be a mapping, not a sequence"},
      {"top-level scalar", "hello\n", syntax + "the top level must be a mapping, not a scalar"},
      {"syntax error", "registry: [\n", syntax, true},
      {"bad indentation", "registry:\n  base_url: https://reg\n bad: x\n", syntax, true},
      {"duplicate key", "registry: {}\nregistry: {}\n", syntax, true},
      {"not UTF-8", "registry:\n  base_url: https://r\xff\xfe\n", syntax, true},
      {"tab indentation", "registry:\n\tbase_url: https://reg\n", syntax, true},
      {"deep nesting", "a: " + std::string(100000, '['), syntax, true},
      {"unknown alias", "registry: *nope\n", syntax, true},
      // 1 MiB of text as 5000 skip ids: 5 GB once expanded.
      {"aliases that expand past the limit",
       kBase + "big: &big " + std::string(1 << 20, 'x') + "\nlocal:\n  skills:\n    skip_ids: [" +
           aliasList(5000, "big") + "]\n",
       syntax + "alias expansion exceeds the limit of ", true},
  };
  for (const auto& c : cases) {
    auto got = parseConfig(c.text, kPath);
    ASSERT_FALSE(got.has_value()) << c.name;
    if (c.prefixOnly) {
      // rfind(want, 0) == 0 means the message starts with want.
      EXPECT_EQ(got.error().message().rfind(c.want, 0), 0u) << c.name << ": " << got.error().message();
      // Requires text after the prefix, so a bare prefix with no detail fails.
      EXPECT_GT(got.error().message().size(), c.want.size()) << c.name;
    } else {
      EXPECT_EQ(got.error().message(), c.want) << c.name;
    }
  }
}

// When neither file exists, the error names the folder. When only config.yml exists, it is read.
// Once config.yaml exists it is chosen, whether it is broken or empty, and errors name its full
// path.
TEST(Load, ChoosesAndReadsTheFile) {
  test::TempDir home;
  const std::string dir = home.sub(".velmor-registry");

  auto none = load(dir);
  ASSERT_FALSE(none.has_value());
  // The exact message lists both file names, config.yaml first.
  EXPECT_EQ(none.error().message(), "neither config.yaml nor config.yml exists in the " + dir + " folder");

  test::writeFile(dir + "/config.yml", "registry:\n  base_url: https://yml\n");
  auto yml = load(dir);
  ASSERT_TRUE(yml.has_value()) << yml.error().message();
  EXPECT_EQ(yml->registry.baseUrl.text(), "https://yml");

  // config.yaml wins, even when it is the broken one.
  test::writeFile(dir + "/config.yaml", "registry: [\n");
  auto both = load(dir);
  ASSERT_FALSE(both.has_value());
  EXPECT_EQ(
      both.error().message().rfind("failed to read config file at " + dir + "/config.yaml: While parsing config: ", 0),
      0u)
      << both.error().message();

  test::writeFile(dir + "/config.yaml", "");
  auto empty = load(dir);
  ASSERT_FALSE(empty.has_value());
  // An empty chosen file is no syntax error: it fails base_url validation, reported with that
  // file's path.
  EXPECT_EQ(empty.error().message(), "invalid registry.base_url in " + dir + "/config.yaml: URL must not be empty");
}

TEST(Load, ReportsReadFailuresWithThePath) {
  test::TempDir home;
  // config.yaml is a folder: it exists, but reading it fails.
  ASSERT_EQ(::mkdir(home.sub("config.yaml").c_str(), 0755), 0);
  // A folder named config.yaml counts as existing, so load tries to read it and fails there
  // instead of moving on to config.yml.
  auto folder = load(home.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message().rfind("failed to read config file at " + home.sub("config.yaml") + ": ", 0), 0u)
      << folder.error().message();

  // The registry "folder" is a file: the look-up error is not shown, the read
  // error of the same path is.
  test::writeFile(home.sub("file"), "");
  auto notDir = load(home.sub("file"));
  ASSERT_FALSE(notDir.has_value());
  // The message is pinned exactly: the read error of config.yaml, wrapping "open <path>: Not a
  // directory".
  EXPECT_EQ(notDir.error().message(), "failed to read config file at " + home.sub("file/config.yaml") + ": open " +
                                          home.sub("file/config.yaml") + ": Not a directory");
}

}  // namespace
}  // namespace vr::cfg
