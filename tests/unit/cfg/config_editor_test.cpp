/*
 * Tests ConfigReadWriter, which loads config.yaml or config.yml from a folder, reads scalars by
 * key path, sets values and writes the file back. write indents with four spaces and keeps
 * comments and quoting style. It goes through a temporary file and refuses output that would not
 * parse back. Helper functions turn YAML into JSON trees and collect comment texts, so a corpus of
 * hand-written files can check that setting one key changes nothing else.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cfg/config_editor.hpp"
#include "core/strings.hpp"
#include "platform/file.hpp"
#include "support/testutil.hpp"

namespace vr::cfg {
namespace {

using Json = nlohmann::ordered_json;

// Key paths used throughout, two and three levels deep.
const std::vector<std::string> kBaseUrl = {"registry", "base_url"};
const std::vector<std::string> kMode = {"local", "skills", "mode"};

// A failed open is recorded as a test failure and returns a default editor, so the test can go on.
ConfigReadWriter mustOpen(const std::string& dir) {
  auto rw = makeConfigReadWriter(dir);
  EXPECT_TRUE(rw.has_value()) << (rw ? "" : rw.error().message());
  return rw ? std::move(*rw) : ConfigReadWriter{};
}

// Names of the temporary files left in `dir`.
std::vector<std::string> tempFilesIn(const std::string& dir) {
  std::vector<std::string> out;
  auto names = platform::listDir(dir);
  if (!names) return out;
  for (const auto& n : *names)
    if (n.starts_with(".config-")) out.push_back(n);
  return out;
}

// Parses the text as YAML and converts only its first document to an ordered JSON tree; an empty
// document gives null.
Json treeOf(std::string_view text) {
  auto doc = yaml::parse(text);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().message()) << "\n" << text;
  if (!doc || doc->children.empty()) return Json();
  auto j = yaml::toJson(doc->children.front());
  EXPECT_TRUE(j.has_value());
  return j ? *j : Json();
}

TEST(ConfigEditor, NewFileGetsNestedMappingsWithFourSpaces) {
  test::TempDir home;
  const std::string dir = home.sub(".velmor-registry");
  auto rw = mustOpen(dir);
  EXPECT_EQ(rw.path(), dir + "/config.yaml");
  EXPECT_FALSE(rw.existed());
  EXPECT_EQ(rw.get(kBaseUrl), "");
  rw.set(kBaseUrl, "https://reg.example.com");
  rw.set(kMode, "codex");
  EXPECT_EQ(rw.get(kBaseUrl), "");  // a new file answers empty even after Set
  ASSERT_TRUE(rw.write().has_value());

  // Keys appear in the order they were set, registry before local, each level indented by four
  // spaces.
  EXPECT_EQ(test::readFile(dir + "/config.yaml"),
            "registry:\n    base_url: https://reg.example.com\nlocal:\n    skills:\n        mode: codex\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/config.yaml").c_str(), &st), 0);
  // The file is created with mode 0600 and the new folder with 0755.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(tempFilesIn(dir).empty());
  // existed stays false after the write, so it reports only whether the file was there when the
  // editor was made.
  EXPECT_FALSE(rw.existed());
}

TEST(ConfigEditor, GetReadsOnlyScalarsAtExactKeys) {
  test::TempDir home;
  // Quoted, mixed-case, sequence, flow-mapping, anchored, alias and number values, to check which
  // ones get returns as scalars.
  test::writeFile(home.sub("config.yaml"),
                  "registry:\n  base_url: 'https://reg'\n  Mode: x\n  list: [a]\n  nested: {a: b}\n"
                  "  anchored: &a v\n  alias: *a\nplain: text\nnumber: 42\n");
  auto rw = mustOpen(home.path());
  EXPECT_TRUE(rw.existed());
  struct Case {
    std::vector<std::string> keys;
    std::string want;
  };
  // A number comes back as its text 42, while a key path running past a scalar gives empty.
  const std::vector<Case> cases = {
      {{"registry", "base_url"}, "https://reg"},
      {{"Registry", "base_url"}, ""},  // case matters
      {{"registry", "mode"}, ""},
      {{"registry", "Mode"}, "x"},
      {{"registry", "list"}, ""},    // a sequence
      {{"registry", "nested"}, ""},  // a mapping
      {{"registry", "anchored"}, "v"},
      {{"registry", "alias"}, ""},  // an alias is not a scalar
      {{"plain", "below"}, ""},     // through a non-mapping
      {{"number"}, "42"},
      {{"registry", "base_url", "deeper"}, ""},
      {{"absent"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rw.get(c.keys), c.want) << c.keys.back();
}

TEST(ConfigEditor, SetReplacesWhatStandsInTheWay) {
  struct Case {
    std::string name, before, after;
    std::vector<std::string> keys;
    std::string value;
  };
  // A scalar, sequence or mapping standing where a mapping or scalar is needed gets replaced. New
  // keys go after the existing ones, and quoting style is kept. Text that would read as another
  // type is quoted. An empty key path changes nothing, and documents after the first are dropped.
  const std::vector<Case> cases = {
      {"scalar registry becomes a mapping", "registry: x\n", "registry:\n    base_url: v\n", kBaseUrl, "v"},
      {"list registry becomes a mapping", "registry: [a, b]\nother: 1\n", "registry:\n    base_url: v\nother: 1\n",
       kBaseUrl, "v"},
      {"top-level sequence is replaced", "- a\n- b\n", "registry:\n    base_url: v\n", kBaseUrl, "v"},
      {"top-level scalar is replaced", "hello\n", "registry:\n    base_url: v\n", kBaseUrl, "v"},
      {"new keys go to the end", "local:\n  x: 1\nz: 2\n",
       "local:\n    x: 1\n    skills:\n        mode: claude\nz: 2\n", kMode, "claude"},
      {"a mapping value becomes a scalar", "registry:\n  base_url:\n    a: b\n", "registry:\n    base_url: v\n",
       kBaseUrl, "v"},
      {"quoting kept", "registry:\n  base_url: 'old'\n", "registry:\n    base_url: 'new'\n", kBaseUrl, "new"},
      {"double quoting kept", "registry:\n  base_url: \"old\"\n", "registry:\n    base_url: \"new\"\n", kBaseUrl,
       "new"},
      {"text that reads as a boolean is quoted", "a: 1\n", "a: 1\nregistry:\n    base_url: 'true'\n", kBaseUrl, "true"},
      {"text that reads as a number is quoted, flow style kept", "registry: {}\n", "registry: {base_url: '12'}\n",
       kBaseUrl, "12"},
      {"empty path changes nothing", "a: 1\n", "a: 1\n", {}, "v"},
      {"only the first document", "a: 1\n---\nb: 2\n", "a: 1\nmode: x\n", {"mode"}, "x"},
  };
  for (const auto& c : cases) {
    test::TempDir home;
    test::writeFile(home.sub("config.yaml"), c.before);
    auto rw = mustOpen(home.path());
    rw.set(c.keys, c.value);
    ASSERT_TRUE(rw.write().has_value()) << c.name;
    EXPECT_EQ(test::readFile(home.sub("config.yaml")), c.after) << c.name;
  }
}

TEST(ConfigEditor, ValueWrittenAsTextReadsBackAsText) {
  test::TempDir home;
  auto rw = mustOpen(home.path());
  // The text true must not come back as a boolean.
  rw.set({"local", "skills", "link", "override"}, "true");
  ASSERT_TRUE(rw.write().has_value());
  auto again = mustOpen(home.path());
  EXPECT_EQ(again.get({"local", "skills", "link", "override"}), "true");
  Json tree = treeOf(test::readFile(home.sub("config.yaml")));
  // The written YAML holds a string at that path, not a boolean.
  EXPECT_TRUE(tree["local"]["skills"]["link"]["override"].is_string());
}

TEST(ConfigEditor, OnlyYmlIsRewrittenInPlace) {
  test::TempDir home;
  test::writeFile(home.sub("config.yml"), "registry:\n  base_url: https://old\n");
  auto rw = mustOpen(home.path());
  // An existing config.yml is chosen and rewritten in place, and no config.yaml is created beside
  // it.
  EXPECT_EQ(rw.path(), home.sub("config.yml"));
  EXPECT_EQ(rw.get(kBaseUrl), "https://old");
  rw.set(kBaseUrl, "https://new");
  ASSERT_TRUE(rw.write().has_value());
  EXPECT_EQ(test::readFile(home.sub("config.yml")), "registry:\n    base_url: https://new\n");
  EXPECT_FALSE(platform::statPath(home.sub("config.yaml")).has_value());
}

TEST(ConfigEditor, CommentOnlyFileKeepsItsCommentsFirst) {
  struct Case {
    std::string name, before, after;
  };
  // The comments of a file with no content are trimmed, kept in order and placed before the new
  // mapping, with CRLF turned into LF.
  const std::vector<Case> cases = {
      {"comments and blank lines", "# first\n    # indented\n\n# last\n",
       "# first\n# indented\n\n# last\nregistry:\n    base_url: v\n"},
      {"CRLF and trailing blanks", "  # a  \r\n\r\n# b\r\n\r\n", "# a\n\n# b\n\nregistry:\n    base_url: v\n"},
      {"empty file", "", "registry:\n    base_url: v\n"},
      // A lone CR ends a line for the reader: kept in a comment it is written
      // as a space, so what follows it never reads as content.
      {"lone CR between comments", "# a\r# b: 1\n", "# a # b: 1\nregistry:\n    base_url: v\n"},
  };
  for (const auto& c : cases) {
    test::TempDir home;
    test::writeFile(home.sub("config.yaml"), c.before);
    auto rw = mustOpen(home.path());
    EXPECT_TRUE(rw.existed());
    rw.set(kBaseUrl, "v");
    ASSERT_TRUE(rw.write().has_value()) << c.name;
    EXPECT_EQ(test::readFile(home.sub("config.yaml")), c.after) << c.name;
  }
}

TEST(CommentsFromEmptyDocument, TrimsEveryLineAndKeepsBlankOnes) {
  // Spaces, tabs and CR are trimmed from both ends of each line and blank lines stay; a missing
  // final line feed is not added.
  EXPECT_EQ(commentsFromEmptyDocument(""), "");
  EXPECT_EQ(commentsFromEmptyDocument("# a\n"), "# a\n");
  EXPECT_EQ(commentsFromEmptyDocument("  # a \r\n\r\n\t# b"), "# a\n\n# b");
  EXPECT_EQ(commentsFromEmptyDocument("\n\n"), "\n\n");
}

TEST(ConfigEditor, ConstructionFailuresNameTheFile) {
  test::TempDir home;
  // An unclosed flow sequence fails to parse, and the error names the file.
  test::writeFile(home.sub("bad/config.yaml"), "registry: [\n");
  auto bad = makeConfigReadWriter(home.sub("bad"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message().rfind("failed to parse config file at " + home.sub("bad/config.yaml") + ": ", 0), 0u)
      << bad.error().message();

  ASSERT_EQ(::mkdir(home.sub("folder").c_str(), 0755), 0);
  // A folder in place of config.yaml gives a read error rather than a parse error.
  ASSERT_EQ(::mkdir(home.sub("folder/config.yaml").c_str(), 0755), 0);
  auto folder = makeConfigReadWriter(home.sub("folder"));
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message().rfind("failed to read config file at " + home.sub("folder/config.yaml") + ": ", 0),
            0u)
      << folder.error().message();

  // A plain file used as the config folder fails at path resolution with the stat error.
  test::writeFile(home.sub("file"), "");
  auto notDir = makeConfigReadWriter(home.sub("file"));
  ASSERT_FALSE(notDir.has_value());
  EXPECT_EQ(notDir.error().message(),
            "failed to resolve config path: stat " + home.sub("file/config.yaml") + ": Not a directory");
}

TEST(ConfigEditor, FailedWriteLeavesNothingBehind) {
  // The folder cannot be created: a file took its name after the editor was made.
  {
    test::TempDir home;
    auto rw = mustOpen(home.sub("reg"));
    // rw was opened while reg did not exist. A file created at that name afterwards makes the
    // folder creation fail, and that file is left as it was.
    test::writeFile(home.sub("reg"), "not a folder");
    rw.set(kBaseUrl, "v");
    auto st = rw.write();
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message().rfind("failed to create Registry config directory at " + home.sub("reg") + ": ", 0),
              0u)
        << st.error().message();
    EXPECT_EQ(test::readFile(home.sub("reg")), "not a folder");
  }
  // The rename cannot replace the target: a non-empty folder took its name.
  {
    test::TempDir home;
    auto rw = mustOpen(home.path());
    // config.yaml is now a non-empty folder, so the final rename fails. The temporary file is
    // removed and the folder's content is kept.
    test::writeFile(home.sub("config.yaml/keep"), "x");
    rw.set(kBaseUrl, "v");
    auto st = rw.write();
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message().rfind(
                  "failed to move temp config file into place at " + home.sub("config.yaml") + ": ", 0),
              0u)
        << st.error().message();
    EXPECT_TRUE(tempFilesIn(home.path()).empty());
    EXPECT_EQ(test::readFile(home.sub("config.yaml/keep")), "x");
  }
}

TEST(ConfigEditor, RefusesToWriteAFileThatWouldNotReadBack) {
  // Setting base_url drops the mapping that defines &c, which "other" still uses.
  test::TempDir home;
  // &c is defined inside the base_url mapping and used by other, so replacing base_url would leave
  // *c with no anchor.
  const std::string before = "registry:\n  base_url: {x: &c 1}\nother: *c\n";
  test::writeFile(home.sub("config.yaml"), before);
  auto rw = mustOpen(home.path());
  rw.set(kBaseUrl, "https://reg");
  auto st = rw.write();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message().rfind("failed to marshal config file contents: the result would not read back: ", 0),
            0u)
      << st.error().message();
  // The check runs before anything is written, so the file and the folder are unchanged.
  EXPECT_EQ(test::readFile(home.sub("config.yaml")), before);
  EXPECT_TRUE(tempFilesIn(home.path()).empty());
}

// Comment texts in a file: everything from a "#" that starts a line or
// follows white space (the corpus below has no "#" inside values).
std::vector<std::string> commentsIn(const std::string& text) {
  // Lines are split on LF and a trailing CR is dropped, so CRLF files give the same comment texts.
  std::vector<std::string> out;
  for (const auto& raw : core::split(text, "\n")) {
    std::string line = raw;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (size_t i = 0; i < line.size(); ++i) {
      // A # counts only at the start of a line or after a space or tab; trailing blanks are then
      // trimmed from the comment.
      if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
        std::string c = line.substr(i);
        while (!c.empty() && (c.back() == ' ' || c.back() == '\t')) c.pop_back();
        out.push_back(c);
        break;
      }
    }
  }
  return out;
}

// Real-world-looking files: comments above, beside and below keys, blank
// lines, quoted and plain scalars, unknown keys, nested mappings,
// sequences, CRLF line ends.
const std::vector<std::pair<std::string, std::string>> kCorpus = {
    {"commented sections",
     "# Velmor Registry CLI settings\n"
     "# (edited by hand)\n"
     "\n"
     "registry:\n"
     "  # where the Registry lives\n"
     "  base_url: https://reg.example.com   # production\n"
     "  auth_base_url: \"https://auth.example.com\"\n"
     "\n"
     "local:\n"
     "  skills:\n"
     "    mode: codex # default mode\n"
     "    skip_ids:\n"
     "      - alpha   # noisy\n"
     "      - 'beta'\n"
     "    link:\n"
     "      override: false\n"
     "  credentials:\n"
     "    file_only: true\n"
     "# trailing notes\n"},
    {"unknown keys and flow collections",
     "team: platform\n"
     "registry:\n"
     "    base_url: 'https://old.example.com'\n"
     "    timeout: 30\n"
     "    mirrors: [https://m1.example.com, https://m2.example.com]\n"
     "extra:\n"
     "    nested:\n"
     "        deep: {a: 1, b: [x, y]}\n"
     "    empty: ~\n"},
    {"no registry yet",
     "# only local settings so far\n"
     "local:\n"
     "  skills:\n"
     "    mode: claude\n"
     "\n"
     "# end\n"},
    {"CRLF line ends",
     "# windows file\r\n"
     "registry:\r\n"
     "  base_url: https://win.example.com # note\r\n"
     "local:\r\n"
     "  skills:\r\n"
     "    skip_ids: [a, b]\r\n"},
    {"sequence of mappings and multi-line text",
     "profiles:\n"
     "  - name: work   # main\n"
     "    url: https://w.example.com\n"
     "  - name: home\n"
     "notes: |\n"
     "  line one\n"
     "  line two\n"
     "registry:\n"
     "  base_url: https://x.example.com\n"
     "# bottom\n"},
};

TEST(ConfigEditor, SettingOneKeyKeepsEverythingElse) {
  // Each corpus file is edited twice in fresh folders: once for base_url and once for the mode
  // path, which may not exist yet.
  for (const auto& [name, original] : kCorpus) {
    for (const auto& keys : {kBaseUrl, kMode}) {
      test::TempDir home;
      test::writeFile(home.sub("config.yaml"), original);
      auto rw = mustOpen(home.path());
      rw.set(keys, "https://new.example.com");
      ASSERT_TRUE(rw.write().has_value()) << name;
      std::string written = test::readFile(home.sub("config.yaml"));

      // The tree is the original with only that key changed (or appended).
      Json want = treeOf(original);
      Json* at = &want;
      // operator[] on ordered_json inserts missing objects, so absent parents such as registry are
      // created just as the editor appends them.
      for (size_t i = 0; i + 1 < keys.size(); ++i) at = &(*at)[keys[i]];
      (*at)[keys.back()] = "https://new.example.com";
      // Comparing parsed trees ignores layout: indentation changes from two to four spaces, but
      // the content must match.
      EXPECT_EQ(treeOf(written), want) << name << "\n" << written;

      // Every comment text is still there, in the same order.
      size_t from = 0;
      for (const auto& c : commentsIn(original)) {
        // Searching from the end of the previous match checks the order of the comments as well as
        // their presence.
        size_t pos = written.find(c, from);
        EXPECT_NE(pos, std::string::npos) << name << ": lost " << c << "\n" << written;
        if (pos != std::string::npos) from = pos + c.size();
      }
    }
  }
}

}  // namespace
}  // namespace vr::cfg
