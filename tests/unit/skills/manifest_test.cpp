/*
 * Tests the skill-lock manifest. ManifestReadWriter writes skill metadata as a compact, read-only
 * JSON file by way of a temporary file that replaceManifest renames into place. It reads that file
 * back, treating a missing or damaged file as an empty, unmanaged manifest, but it reports a path
 * it cannot read or a file over its byte limit as an error. Each test works in its own TempDir,
 * and entries checks that no temporary file is left beside the manifest. replaceManifest takes the
 * rename as a callable, so RefusingRename can make it fail for permission; encodeManifest,
 * decodeManifest and the timestamp functions are checked directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include <nlohmann/json.hpp>

#include "platform/file.hpp"
#include "skills/manifest.hpp"
#include "support/testutil.hpp"

namespace vr::skills {
namespace {

using test::TempDir;

using test::modeOf;

// Lists the folder's entry names, failing the test if listing fails and returning an empty list
// then. Tests compare it with the manifest name alone to show a write left no temporary file
// behind.
std::vector<std::string> entries(const std::string& dir) {
  auto names = platform::listDir(dir);
  EXPECT_TRUE(names.has_value());
  return names ? *names : std::vector<std::string>{};
}

// A missing file is not an error: the result is an empty, unmanaged manifest.
TEST(Manifest, MissingFileReadsAsEmptyWithoutError) {
  TempDir tmp;
  ManifestReadWriter mrw{tmp.sub("skill-lock.json")};
  EXPECT_FALSE(mrw.exists());
  auto m = mrw.readManifest();
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_TRUE(m->skills.empty());
  EXPECT_FALSE(m->isManagedMarker());
  // A path below a file cannot exist either.
  test::writeFile(tmp.sub("file"), "x");
  // A parent that is a regular file is treated as missing too, so the read succeeds instead of
  // failing.
  EXPECT_TRUE(ManifestReadWriter{tmp.sub("file/skill-lock.json")}.readManifest().has_value());
}

TEST(Manifest, WriteThenReadKeepsSkillsInOrderAndLeavesAReadOnlyCompactFile) {
  TempDir tmp;
  ManifestReadWriter mrw{tmp.sub("skill-lock.json")};
  // fileCount and createdByRegistry are set only to show that they are dropped on write. The names
  // carry characters that must be escaped, kept as UTF-8, or written with backslash escapes.
  std::vector<Metadata> skills = {
      {.id = "id-2", .name = "b&<c>", .version = 7, .fileCount = 3, .createdByRegistry = true},
      {.id = "id-1", .name = "ünï\u2028cödé", .version = -1},
      {.id = "id-3", .name = "quote\"back\\slash\ttab", .version = 9007199254740993},
  };
  Timestamp before = nowTimestamp();
  ASSERT_TRUE(mrw.writeManifest(skills, 3).has_value());
  EXPECT_TRUE(mrw.exists());
  // The mask 0777 keeps only the permission bits, so a successful write leaves the file 0444.
  EXPECT_EQ(modeOf(mrw.path, 0777), 0444);
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"skill-lock.json"});

  std::string raw = test::readFile(mrw.path);
  ASSERT_FALSE(raw.empty());
  EXPECT_EQ(raw.back(), '}');
  EXPECT_EQ(raw.find('\n'), std::string::npos);
  // "Manifest" is 8 bytes long, so the first space must be the one right after that word in the
  // description, which means no space is written between tokens.
  EXPECT_EQ(raw.find(' '), raw.find("Manifest file") + 8) << "only spaces inside strings";
  EXPECT_NE(raw.find(R"("name":"b\u0026\u003cc\u003e")"), std::string::npos) << raw;
  EXPECT_NE(raw.find(R"(\u2028)"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("fileCount"), std::string::npos);
  // lastSyncedAt is written first, and the remaining keys follow in the order shown below; a
  // missing Metadata field never appears.
  EXPECT_TRUE(raw.starts_with(R"({"lastSyncedAt":")")) << raw;
  EXPECT_TRUE(raw.ends_with(
      R"("description":"Manifest file for Velmor Registry skill sync-down.","managedBy":"velmor-registry-cli",)"
      R"("skills":[{"id":"id-2","name":"b\u0026\u003cc\u003e","version":7},)"
      R"({"id":"id-1","name":"ünï\u2028cödé","version":-1},)"
      R"({"id":"id-3","name":"quote\"back\\slash\ttab","version":9007199254740993}],)"
      R"("schemaVersion":1,"syncSkillsVersion":3})"))
      << raw;

  // Reading back gives only id, name and version for each skill, in the order written.
  auto m = mrw.readManifest();
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE(m->isManagedMarker());
  EXPECT_EQ(m->description, "Manifest file for Velmor Registry skill sync-down.");
  EXPECT_EQ(m->schemaVersion, 1);
  EXPECT_EQ(m->syncSkillsVersion, 3);
  ASSERT_EQ(m->skills.size(), 3u);
  for (size_t i = 0; i < skills.size(); ++i)
    EXPECT_EQ(m->skills[i], (ManifestSkill{skills[i].id, skills[i].name, skills[i].version}));
  ASSERT_TRUE(m->lastSyncedAt.present);
  // The stored time must lie between the clock readings taken before and after the write.
  EXPECT_GE(m->lastSyncedAt.unixSeconds, before.unixSeconds);
  EXPECT_LE(m->lastSyncedAt.unixSeconds, nowTimestamp().unixSeconds);
}

TEST(Manifest, NoSkillsIsAnEmptyArrayAndASecondWriteReplacesTheReadOnlyFile) {
  TempDir tmp;
  ManifestReadWriter mrw{tmp.sub("skill-lock.json")};
  // The first write leaves a read-only file, so the second write must replace a 0444 target.
  ASSERT_TRUE(mrw.writeManifest({{.id = "a", .name = "alpha", .version = 1}}, 1).has_value());
  ASSERT_TRUE(mrw.writeManifest({}, 2).has_value());
  EXPECT_EQ(modeOf(mrw.path, 0777), 0444);
  std::string raw = test::readFile(mrw.path);
  EXPECT_NE(raw.find(R"("skills":[])"), std::string::npos) << raw;
  auto m = mrw.readManifest();
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE(m->skills.empty());
  EXPECT_EQ(m->syncSkillsVersion, 2);
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"skill-lock.json"});
}

// Each case is bad syntax, a wrong type, a bad timestamp, a non-integer or overflowing number, or
// trailing text. Each one reads as an empty, unmanaged manifest rather than an error.
TEST(Manifest, DamagedFilesReadAsEmptyWithoutError) {
  const char* cases[] = {
      "",
      "not json",
      "{",
      R"({"managedBy":"velmor-registry-cli","skills":[{"id":"a","name":"a","version":"1"}]})",
      R"({"managedBy":"velmor-registry-cli","skills":{"id":"a"}})",
      R"({"managedBy":42})",
      R"({"managedBy":"velmor-registry-cli","lastSyncedAt":"yesterday"})",
      R"({"managedBy":"velmor-registry-cli","lastSyncedAt":"2026-02-30T00:00:00Z"})",
      R"({"managedBy":"velmor-registry-cli","schemaVersion":1.5})",
      R"({"managedBy":"velmor-registry-cli","syncSkillsVersion":18446744073709551615})",
      R"({"managedBy":"velmor-registry-cli","skills":[42]})",
      R"(["velmor-registry-cli"])",
      R"({"managedBy":"velmor-registry-cli"} trailing)",
  };
  for (const char* c : cases) {
    TempDir tmp;
    test::writeFile(tmp.sub("skill-lock.json"), c);
    auto m = ManifestReadWriter{tmp.sub("skill-lock.json")}.readManifest();
    ASSERT_TRUE(m.has_value()) << c;
    EXPECT_FALSE(m->isManagedMarker()) << c;
    EXPECT_TRUE(m->skills.empty()) << c;
  }
}

TEST(Manifest, AFileNestedDeeperThanTheReaderAllowsReadsAsEmpty) {
  // A valid manifest but for one unknown member nested 100000 levels deep.
  TempDir tmp;
  // The unknown member is 100000 arrays deep. The reader refuses the whole file, so even the valid
  // skills before it are not returned.
  test::writeFile(tmp.sub("skill-lock.json"),
                  R"({"managedBy":"velmor-registry-cli","skills":[{"id":"a","name":"a","version":1}],"x":)" +
                      std::string(100000, '[') + std::string(100000, ']') + "}");
  auto m = ManifestReadWriter{tmp.sub("skill-lock.json")}.readManifest();
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_FALSE(m->isManagedMarker());
  EXPECT_TRUE(m->skills.empty());
}

TEST(Manifest, MembersMatchWithoutLetterCaseAndUnknownOnesAreIgnored) {
  TempDir tmp;
  // Keys match whatever their letter case, unknown members are skipped, and a null
  // syncSkillsVersion reads as 0.
  test::writeFile(tmp.sub("skill-lock.json"),
                  R"({"ManagedBy":"velmor-registry-cli","SKILLS":[{"ID":"x","Name":"n","VERSION":4,"extra":true}],)"
                  R"("lastsyncedat":"2026-01-02T03:04:05.5+01:00","syncskillsversion":null,"other":{"a":[1]}})");
  auto m = ManifestReadWriter{tmp.sub("skill-lock.json")}.readManifest();
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE(m->isManagedMarker());
  ASSERT_EQ(m->skills.size(), 1u);
  EXPECT_EQ(m->skills[0], (ManifestSkill{"x", "n", 4}));
  EXPECT_EQ(m->syncSkillsVersion, 0);
  // The +01:00 offset is folded into UTC, one hour earlier, and the .5 fraction is kept.
  EXPECT_EQ(formatTimestamp(m->lastSyncedAt), "2026-01-02T02:04:05.5Z");
}

TEST(Manifest, MarkerNeedsTheExactName) {
  // Letter case, a trailing space, an empty value and a prefix all fail, so only an exact match
  // marks the file as managed.
  for (const char* managedBy : {"Velmor-Registry-CLI", "velmor-registry-cli ", "", "velmor-registry"}) {
    TempDir tmp;
    test::writeFile(tmp.sub("skill-lock.json"), fmt::format(R"({{"managedBy":"{}"}})", managedBy));
    auto m = ManifestReadWriter{tmp.sub("skill-lock.json")}.readManifest();
    ASSERT_TRUE(m.has_value());
    EXPECT_FALSE(m->isManagedMarker()) << managedBy;
  }
}

TEST(Manifest, AFolderAtThePathCannotBeRead) {
  TempDir tmp;
  std::string path = tmp.sub("skill-lock.json");
  ASSERT_TRUE(platform::mkdirOne(path, 0755).has_value());
  ManifestReadWriter mrw{path};
  // exists() is true for a folder, but reading it fails, with the path given both in the wrapper
  // and in the read error.
  EXPECT_TRUE(mrw.exists());
  auto m = mrw.readManifest();
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message(),
            fmt::format("manifest file exists at {} but cannot be read: read {}: Is a directory", path, path));
}

// A FIFO (which an open would wait on for a writer) and a file larger than
// any manifest (a sparse one of 2 GiB, never read) cannot be read.
TEST(Manifest, OnlyARegularFileWithinTheLimitIsRead) {
  TempDir tmp;
  const std::string fifo = tmp.sub("fifo.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string sparse = tmp.sub("sparse.json");
  test::writeFile(sparse, "");
  // off_t{2} << 30 is 2 GiB. truncate makes the file that large without writing data, and the
  // reader refuses it by its size.
  ASSERT_EQ(::truncate(sparse.c_str(), off_t{2} << 30), 0);
  const std::pair<std::string, std::string> cases[] = {
      {fifo, "not a regular file"},
      {sparse, fmt::format("larger than {} bytes", kMaxManifestBytes)},
  };
  for (const auto& [path, reason] : cases) {
    auto m = ManifestReadWriter{path}.readManifest();
    ASSERT_FALSE(m.has_value()) << path;
    EXPECT_EQ(m.error().message(),
              fmt::format("manifest file exists at {} but cannot be read: read {}: {}", path, path, reason));
  }
}

// 100,000 skills with ids and names of 255 bytes fit the limit; a manifest
// past its limit, which could not be read back, is not written and the old
// one stays; a file past it is not read.
TEST(Manifest, AManifestOfManySkillsFitsAndOnePastTheLimitIsNotWritten) {
  ManifestV1 one;
  one.description = std::string(kManifestDescription);
  one.managedBy = std::string(kManifestManagedBy);
  one.lastSyncedAt = nowTimestamp();
  one.skills = {{std::string(255, 'i'), std::string(255, 'n'), INT64_MAX}};
  // withOne is the encoded size with one skill of 255-byte id and name and the largest version;
  // perSkill is the size that a second, identical skill adds.
  const size_t withOne = encodeManifest(one).size();
  one.skills.push_back(one.skills.front());
  const size_t perSkill = encodeManifest(one).size() - withOne;
  // One skill plus 99999 more makes 100,000 skills, and the total must stay under
  // kMaxManifestBytes.
  EXPECT_LT(withOne + 99999 * perSkill, kMaxManifestBytes);

  TempDir tmp;
  const std::string path = tmp.sub("skill-lock.json");
  std::vector<Metadata> skills(3);
  for (size_t i = 0; i < skills.size(); ++i) {
    skills[i].id = "id-" + std::to_string(i);
    skills[i].name = "name-" + std::to_string(i);
    skills[i].version = 1;
  }
  // The second argument sets this reader-writer's byte limit to 1024, for writing and reading.
  ManifestReadWriter mrw{path, 1024};
  ASSERT_TRUE(mrw.writeManifest(skills, 1).has_value());
  const std::string written = test::readFile(path);
  ASSERT_EQ(mrw.readManifest()->skills.size(), 3u);

  skills.back().id = std::string(200, '<');  // written six bytes each
  auto st = mrw.writeManifest(skills, 1);
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().message(),
              ::testing::MatchesRegex("failed to write manifest at " + path + ": [0-9]+ bytes, more than 1024"));
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"skill-lock.json"});
  // The failed write is refused before anything is written, so the old file remains byte for byte
  // and no temporary file is left.
  EXPECT_EQ(test::readFile(path), written);

  // A limit one byte below the file's size makes the same file too large to read.
  auto small = ManifestReadWriter{path, written.size() - 1}.readManifest();
  ASSERT_FALSE(small.has_value());
  EXPECT_EQ(small.error().message(),
            fmt::format("manifest file exists at {} but cannot be read: read {}: larger than {} bytes", path, path,
                        written.size() - 1));
}

TEST(Manifest, WriteOverAFolderFailsAndLeavesNoTemporaryFile) {
  TempDir tmp;
  std::string path = tmp.sub("skill-lock.json");
  ASSERT_TRUE(platform::mkdirOne(path, 0755).has_value());
  // The temporary file can be created beside the folder, but the rename onto the folder fails; the
  // message shows the failure came at the rename step.
  auto st = ManifestReadWriter{path}.writeManifest({}, 1);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().message().starts_with(
      fmt::format("failed to move temp manifest file into place at {}: rename ", path)))
      << st.error().message();
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"skill-lock.json"});
}

TEST(Manifest, WriteIntoAMissingFolderFailsToCreateTheTemporaryFile) {
  TempDir tmp;
  // The temporary file is created in the target's folder, so a missing folder fails at that first
  // step.
  auto st = ManifestReadWriter{tmp.sub("missing/skill-lock.json")}.writeManifest({}, 1);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().message().starts_with("failed to create temp file for manifest write: open "))
      << st.error().message();
}

// A rename that refuses the first `refusals` calls for permission, as some
// platforms do over a read-only target, then renames for real.
struct RefusingRename {
  int refusals;
  int calls = 0;
  core::Status operator()(const std::string& from, const std::string& to) {
    ++calls;
    // Fails with EACCES while calls is at most refusals, then does the real rename.
    if (calls <= refusals) return core::fail(core::sysError(fmt::format("rename {} {}", from, to), EACCES));
    return platform::renamePath(from, to);
  }
};

TEST(ReplaceManifest, MakesAReadOnlyTargetWritableAndRetries) {
  TempDir tmp;
  std::string target = tmp.sub("skill-lock.json"), temp = tmp.sub(".skill-lock-1.json.tmp");
  test::writeFile(target, "old");
  ::chmod(target.c_str(), 0444);
  test::writeFile(temp, "new");
  ::chmod(temp.c_str(), 0444);
  RefusingRename rename{1};
  // The first rename is refused. replaceManifest then makes the target writable and calls the
  // rename a second time, which succeeds.
  auto st = replaceManifest(temp, target, std::ref(rename));
  ASSERT_TRUE(st.has_value()) << st.error().message();
  EXPECT_EQ(rename.calls, 2);
  EXPECT_EQ(test::readFile(target), "new");
  // The mode now is that of the moved temporary file, itself 0444, not a mode left over from
  // making the target writable.
  EXPECT_EQ(modeOf(target, 0777), 0444);
}

TEST(ReplaceManifest, RestoresPermissionsWhenTheRetryFails) {
  TempDir tmp;
  std::string target = tmp.sub("skill-lock.json"), temp = tmp.sub(".skill-lock-1.json.tmp");
  test::writeFile(target, "old");
  ::chmod(target.c_str(), 0440);
  test::writeFile(temp, "new");
  // Two refusals make the retry fail as well; the error returned is the second rename's.
  RefusingRename rename{2};
  auto st = replaceManifest(temp, target, std::ref(rename));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), fmt::format("rename {} {}: Permission denied", temp, target));
  EXPECT_EQ(rename.calls, 2);
  // After the failed retry, the target's original 0440 mode is put back and its contents are
  // unchanged.
  EXPECT_EQ(modeOf(target, 0777), 0440);
  EXPECT_EQ(test::readFile(target), "old");
}

TEST(ReplaceManifest, GivesUpAtOnceUnlessTheTargetIsAReadOnlyRegularFile) {
  struct Case {
    std::string name;
    std::function<void(const std::string& target)> make;
  };
  // A writable file, a missing target, a symlink to a read-only file, and a read-only folder. Each
  // one gets no retry, so the first refusal is returned and rename runs once.
  std::vector<Case> cases = {
      {"writable file", [](const std::string& t) { test::writeFile(t, "old"); }},
      {"missing", [](const std::string&) {}},
      {"link to read-only file",
       [](const std::string& t) {
         test::writeFile(t + ".real", "old");
         ::chmod((t + ".real").c_str(), 0444);
         ASSERT_EQ(::symlink((t + ".real").c_str(), t.c_str()), 0);
       }},
      {"folder", [](const std::string& t) { ASSERT_EQ(::mkdir(t.c_str(), 0555), 0); }},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    std::string target = tmp.sub("skill-lock.json"), temp = tmp.sub(".skill-lock-1.json.tmp");
    c.make(target);
    test::writeFile(temp, "new");
    RefusingRename rename{1};
    auto st = replaceManifest(temp, target, std::ref(rename));
    ASSERT_FALSE(st.has_value()) << c.name;
    EXPECT_EQ(rename.calls, 1) << c.name;
    EXPECT_EQ(st.error().message(), fmt::format("rename {} {}: Permission denied", temp, target)) << c.name;
  }
}

TEST(Timestamp, FormatsWithTrimmedFractionAndParsesBack) {
  struct Case {
    Timestamp t;
    std::string text;
  };
  // The fraction is written with trailing zeros dropped (500000000 ns gives ".5", 1 ns keeps all
  // nine digits) and left out when zero. Each text must parse back to the same Timestamp,
  // including times before 1970.
  for (const Case& c : std::vector<Case>{
           {{0, 0, true}, "1970-01-01T00:00:00Z"},
           {{1767323045, 500000000, true}, "2026-01-02T03:04:05.5Z"},
           {{1767323045, 123456789, true}, "2026-01-02T03:04:05.123456789Z"},
           {{1767323045, 1, true}, "2026-01-02T03:04:05.000000001Z"},
           {{951782400, 120000000, true}, "2000-02-29T00:00:00.12Z"},
           {{-1, 0, true}, "1969-12-31T23:59:59Z"},
       }) {
    EXPECT_EQ(formatTimestamp(c.t), c.text);
    auto back = parseTimestamp(c.text);
    ASSERT_TRUE(back.has_value()) << c.text;
    EXPECT_EQ(*back, c.t) << c.text;
  }
  auto off = parseTimestamp("2026-01-02T03:04:05-02:30");
  ASSERT_TRUE(off.has_value());
  // The -02:30 offset is added back, so 03:04:05 becomes 05:34:05 in UTC.
  EXPECT_EQ(formatTimestamp(*off), "2026-01-02T05:34:05Z");
  // Refused: a missing time, separator or offset; a lowercase 't'; a month or hour out of range;
  // an empty or ten-digit fraction; an offset without a colon; trailing text; and a leap day in a
  // non-leap year.
  for (const char* bad :
       {"", "2026-01-02", "2026-01-02 03:04:05Z", "2026-01-02t03:04:05Z", "2026-01-02T03:04:05", "2026-13-02T03:04:05Z",
        "2026-01-02T24:00:00Z", "2026-01-02T03:04:05.Z", "2026-01-02T03:04:05.1234567891Z", "2026-01-02T03:04:05+0100",
        "2026-01-02T03:04:05Zjunk", "2025-02-29T00:00:00Z"})
    EXPECT_FALSE(parseTimestamp(bad).has_value()) << bad;
}

TEST(EncodeManifest, EscapesLikeTheFileHasAlwaysBeenWritten) {
  ManifestV1 m;
  // The first 14 bytes are the control bytes, <>&, U+2029 in UTF-8, and " ok". A lone "\xff" and a
  // cut-off two-byte sequence follow, and each invalid byte becomes one U+FFFD.
  m.skills.push_back({std::string("ctl\x01\x1f<>&\u2029 ok", 14) + "\xff" + "\xe2\x82", "n", 0});
  // Fields left at their defaults still appear as empty strings and zeros, while a lastSyncedAt
  // that is not present is left out.
  std::string out = encodeManifest(m);
  EXPECT_EQ(
      out,
      R"({"description":"","managedBy":"","skills":[{"id":"ctl\u0001\u001f\u003c\u003e\u0026\u2029 ok\ufffd\ufffd\ufffd",)"
      R"("name":"n","version":0}],"schemaVersion":0,"syncSkillsVersion":0})");
  // The result is valid JSON that reads back to the replaced text.
  auto back = decodeManifest(out);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->skills[0].id, "ctl\x01\x1f<>&\u2029 ok\uFFFD\uFFFD\uFFFD");
}

}  // namespace
}  // namespace vr::skills
