/*
 * Tests the planning step of a skill sync. partitionSkippableSkills splits the listed skills into
 * kept ones, skipped ones with a reason, and skip-list ids that matched nothing. getSyncSpecs
 * matches recorded metadata against the kept list by id and sorts each id into deletes, existing
 * or creates. Its input is the kept list, so a recorded skill that was set aside turns into a
 * delete. The two path-safety predicates are checked against tables of names and paths, including
 * their byte and element limits.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "skills/plan.hpp"

namespace vr::skills {
namespace {

// With the defaults of zero files and not made by the registry, a three-argument call gives a
// skill that only the skip list can set aside.
Metadata listed(std::string id, std::string name, int64_t version, int64_t files = 0, bool byRegistry = false) {
  return Metadata{.id = std::move(id),
                  .name = std::move(name),
                  .version = version,
                  .fileCount = files,
                  .createdByRegistry = byRegistry};
}

// Keeps input order, so comparing the result with a vector also checks the order of the kept list.
std::vector<std::string> ids(const std::vector<Metadata>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.id);
  return out;
}

// The chat reason (files present, not made by the registry) is tested before the skip list. "both"
// has one such file, so it takes the chat reason, yet its id still counts as matched. Skipped
// entries follow input order: chat, skipme, both.
TEST(PartitionSkippableSkills, SetsAsideChatFilesBeforeTheSkipList) {
  std::vector<Metadata> in = {
      listed("chat", "from-chat", 1, 3, false),      // files, not by registry: set aside
      listed("reg", "by-registry", 1, 3, true),      // files, by registry: kept
      listed("plain", "no-files", 1, 0, false),      // no files: kept
      listed("skipme", "skipped", 2, 0, false),      // on the skip list
      listed("both", "chat-and-skip", 1, 1, false),  // chat reason wins over skip list
  };
  // "nomatch" and "typo" name no listed id, so they are the only unmatched entries; they stay in
  // their skip-list order.
  Partition p = partitionSkippableSkills(in, {"nomatch", "skipme", "both", "typo"});
  EXPECT_EQ(ids(p.kept), (std::vector<std::string>{"reg", "plain"}));
  ASSERT_EQ(p.skipped.size(), 3u);
  // The whole Metadata is carried into the skipped entry, not just its id, and is compared by
  // equality.
  EXPECT_EQ(p.skipped[0].meta, in[0]);
  EXPECT_EQ(p.skipped[0].reason,
            "not synced: supporting files were created in Velmor Chat and are not readable from "
            "Velmor Registry");
  EXPECT_EQ(p.skipped[1].meta.id, "skipme");
  EXPECT_EQ(p.skipped[1].reason, "skipped: configured in local.skills.skip_ids");
  EXPECT_EQ(p.skipped[2].meta.id, "both");
  // The skip-list reason is never used for an entry the chat rule already took.
  EXPECT_EQ(p.skipped[2].reason, p.skipped[0].reason);
  // "both" matched although set aside for the chat reason; order of the skip list kept.
  EXPECT_EQ(p.unmatched, (std::vector<std::string>{"nomatch", "typo"}));
}

TEST(PartitionSkippableSkills, EmptyInputsGiveEmptyLists) {
  // With nothing listed and nothing to skip, all three lists stay empty and nothing is reported as
  // unmatched.
  Partition p = partitionSkippableSkills({}, {});
  EXPECT_TRUE(p.kept.empty());
  EXPECT_TRUE(p.skipped.empty());
  EXPECT_TRUE(p.unmatched.empty());
}

// Returns a pointer into the vector itself, so it stays valid only while that vector is alive and
// unchanged; nullptr when no spec has the id.
const SyncSpec* findSpec(const std::vector<SyncSpec>& list, const std::string& id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const SyncSpec& s) { return s.id == id; });
  return it == list.end() ? nullptr : &*it;
}

// Only the id decides: "gone" is only recorded and becomes a delete, "new" is only kept and
// becomes a create, and the other three are existing even when the name ("renamed") or the version
// ("bumped", 1 to 5) differs.
TEST(GetSyncSpecs, ClassifiesByIdOnly) {
  std::vector<Metadata> recorded = {
      listed("gone", "old-skill", 4),
      listed("same", "same-skill", 2),
      listed("renamed", "old-name", 1),
      listed("bumped", "bumped", 1),
  };
  std::vector<Metadata> kept = {
      listed("same", "same-skill", 2),
      listed("renamed", "new-name", 1),
      listed("bumped", "bumped", 5),
      listed("new", "brand-new", 7, 2, true),
  };
  SyncPlan plan = getSyncSpecs(recorded, kept);

  ASSERT_EQ(plan.deletes.size(), 1u);
  // A delete has no remote side: remote name empty and remote version 0, while the local name and
  // version 4 come from the record.
  EXPECT_EQ(
      plan.deletes[0],
      (SyncSpec{.id = "gone", .localName = "old-skill", .remoteName = "", .localVersion = 4, .remoteVersion = 0}));
  // A create mirrors a delete: the local name is empty and the local version is 0, while the
  // remote side carries the listed name and version 7.
  ASSERT_EQ(plan.creates.size(), 1u);
  EXPECT_EQ(plan.creates[0],
            (SyncSpec{.id = "new", .localName = "", .remoteName = "brand-new", .localVersion = 0, .remoteVersion = 7}));
  // The order of existing specs is not checked, so each spec is found by id.
  ASSERT_EQ(plan.existing.size(), 3u);
  struct Want {
    std::string id, local, remote;
    int64_t lv, rv;
  };
  for (const Want& w : std::vector<Want>{{"same", "same-skill", "same-skill", 2, 2},
                                         {"renamed", "old-name", "new-name", 1, 1},
                                         {"bumped", "bumped", "bumped", 1, 5}}) {
    // ASSERT_NE ends the whole test body at the first missing id; the streamed id names the spec
    // that failed.
    const SyncSpec* s = findSpec(plan.existing, w.id);
    ASSERT_NE(s, nullptr) << w.id;
    EXPECT_EQ(
        *s,
        (SyncSpec{
            .id = w.id, .localName = w.local, .remoteName = w.remote, .localVersion = w.lv, .remoteVersion = w.rv}));
  }
}

// Partitioning with "b" on the skip list leaves only "a" kept. getSyncSpecs then sees "b" only in
// the record and plans its removal under its recorded name "beta".
TEST(GetSyncSpecs, SkipListedRecordedSkillBecomesADelete) {
  std::vector<Metadata> listedNow = {listed("a", "alpha", 1), listed("b", "beta", 1)};
  Partition p = partitionSkippableSkills(listedNow, {"b"});
  SyncPlan plan = getSyncSpecs({listed("a", "alpha", 1), listed("b", "beta", 1)}, p.kept);
  ASSERT_EQ(plan.deletes.size(), 1u);
  EXPECT_EQ(plan.deletes[0].id, "b");
  EXPECT_EQ(plan.deletes[0].localName, "beta");
  ASSERT_EQ(plan.existing.size(), 1u);
  EXPECT_EQ(plan.existing[0].id, "a");
  EXPECT_TRUE(plan.creates.empty());
}

// With empty record and kept lists, all three plan lists stay empty.
TEST(GetSyncSpecs, EdgeInputs) {
  SyncPlan empty = getSyncSpecs({}, {});
  EXPECT_TRUE(empty.deletes.empty() && empty.existing.empty() && empty.creates.empty());

  // A repeated id: the later entry replaces the earlier, one plan entry per id.
  SyncPlan dup = getSyncSpecs({listed("x", "first", 1), listed("x", "second", 2)},
                              {listed("x", "kept-a", 3), listed("x", "kept-b", 4)});
  // For a repeated id, the later entry wins on each side: "second" (v2) from the record and
  // "kept-b" (v4) from the list, giving one existing spec.
  ASSERT_EQ(dup.existing.size(), 1u);
  EXPECT_EQ(
      dup.existing[0],
      (SyncSpec{.id = "x", .localName = "second", .remoteName = "kept-b", .localVersion = 2, .remoteVersion = 4}));
  EXPECT_TRUE(dup.deletes.empty() && dup.creates.empty());

  // Two different ids with one name both enter the plan; the clash is not detected here.
  SyncPlan clash = getSyncSpecs({}, {listed("1", "same", 1), listed("2", "same", 1)});
  EXPECT_EQ(clash.creates.size(), 2u);
}

// The names a manifest records are checked once, as the plan is made: each
// spec carries the verdict of isSafeSkillName with its local name, and a
// copy carries it on (the stage, the summary and the dry run read it).
TEST(GetSyncSpecs, EachRecordedNameIsCheckedOnceAsThePlanIsMade) {
  // Each recorded name is paired with the verdict isSafeSkillName is expected to give it.
  const std::vector<std::pair<std::string, bool>> names = {
      {"alpha", true}, {"../escape", false}, {"a/b", false}, {"..", false}, {"", false}, {"with space", true},
  };
  std::vector<Metadata> recorded, kept;
  // There are six ids. The even ones (0, 2, 4) are also kept and become existing; the odd ones
  // become deletes. Together they carry all six recorded names as local names, as the size check
  // below requires.
  for (size_t i = 0; i < names.size(); ++i) {
    recorded.push_back(listed("id" + std::to_string(i), names[i].first, 1));
    if (i % 2 == 0) kept.push_back(listed("id" + std::to_string(i), "listed-" + std::to_string(i), 1));
  }
  SyncPlan plan = getSyncSpecs(recorded, kept);
  std::vector<SyncSpec> all = plan.existing;
  all.insert(all.end(), plan.deletes.begin(), plan.deletes.end());
  ASSERT_EQ(all.size(), names.size());
  for (const SyncSpec& spec : all) {
    SCOPED_TRACE(spec.localName.str());
    const bool safe = isSafeSkillName(spec.localName.str());
    // The verdict stored in the LocalName must equal a fresh call on its text, and it must survive
    // a copy of the whole spec.
    EXPECT_EQ(spec.localName.safe(), safe);
    const SyncSpec copy = spec;
    EXPECT_EQ(copy.localName.safe(), safe);
    const auto want =
        std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.first == spec.localName; });
    ASSERT_NE(want, names.end());
    EXPECT_EQ(safe, want->second);
  }
  // A default LocalName is unsafe, in line with the empty string being rejected by
  // isSafeSkillName.
  EXPECT_FALSE(LocalName().safe()) << "no name names no folder";
}

// Concatenates n copies of s; a count of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Rejects empty names, "." and "..", separators, embedded NUL, control bytes, DEL, the C1 control
// and an invalid byte. Dots inside a name and non-ASCII letters pass. The limit is 255 bytes, not
// characters: 254 'a' plus a two-byte sequence is 256 bytes and fails, while 253 plus the same two
// bytes is 255 and passes.
TEST(IsSafeSkillName, Table) {
  struct Case {
    std::string name;
    bool safe;
  };
  for (const Case& c : std::vector<Case>{{"", false},
                                         {".", false},
                                         {"..", false},
                                         {"a/b", false},
                                         {"a\\b", false},
                                         {"a|b", false},
                                         {"/abs", false},
                                         {"trailing/", false},
                                         {std::string("..\0", 3), false},
                                         {std::string("a\0b", 3), false},
                                         {"esc\x1b[2J", false},
                                         {"cr\rname", false},
                                         {"tab\tname", false},
                                         {"line\nname", false},
                                         {"del\x7f", false},
                                         {"c1\xc2\x9b", false},
                                         {"bad\xff", false},
                                         {"a.b", true},
                                         {"..a", true},
                                         {".hidden", true},
                                         {"a b", true},
                                         {"UPPER", true},
                                         {"...", true},
                                         {"ünïcödé", true},
                                         {"sync-skills", true},
                                         // The file systems' limit of one name, in bytes.
                                         {std::string(255, 'a'), true},
                                         {std::string(256, 'a'), false},
                                         {std::string(254, 'a') + "\xc3\xa9", false},
                                         {std::string(253, 'a') + "\xc3\xa9", true},
                                         {std::string(4096, 'a'), false}}) {
    EXPECT_EQ(isSafeSkillName(c.name), c.safe) << '"' << c.name << '"';
  }
}

// Rejects empty paths, backslashes, absolute paths, any ".." element and anything that cleans to
// ".". Accepts "./", "/./" and "//", which cleaning removes. Limits are 32 elements after
// cleaning, 1024 bytes and 255 bytes an element. Examples: 31 "d/" plus "f" is 32 elements and
// passes. Nine 101-byte "d…/" parts plus 115 'f' total 1024 bytes and pass; one more byte fails.
// 600 "./" plus "f" is 1201 bytes and fails although it cleans to "f", so the byte limit applies
// before cleaning.
TEST(IsSafeRelativeFilePath, Table) {
  struct Case {
    std::string path;
    bool safe;
  };
  for (const Case& c : std::vector<Case>{{"", false},
                                         {"a\\b", false},
                                         {"../x", false},
                                         {"a/../b", false},
                                         {".", false},
                                         {"./", false},
                                         {"..", false},
                                         {"/etc/passwd", false},
                                         {"//server/share", false},
                                         {"a/..", false},
                                         {"./.", false},
                                         {"scripts\\..\\..\\x", false},
                                         {"a/b/../../..", false},
                                         {"a/b.txt", true},
                                         {"./a", true},
                                         {"a/./b", true},
                                         {"SKILL.md", true},
                                         {"scripts/run.sh", true},
                                         {"a//b", true},
                                         {"..a/b", true},
                                         {"a/..b", true},
                                         {".hidden/file", true},
                                         // At most 32 elements once cleaned, 1024 bytes, 255 bytes an element.
                                         {repeat("d/", 31) + "f", true},
                                         {repeat("d/", 32) + "f", false},
                                         {repeat("d/", 1000) + "f", false},
                                         {"./" + repeat("d/", 31) + "f", true},
                                         {repeat("d//", 31) + "f", true},
                                         {repeat(std::string(100, 'd') + "/", 9) + std::string(115, 'f'), true},
                                         {repeat(std::string(100, 'd') + "/", 9) + std::string(116, 'f'), false},
                                         {repeat("./", 300) + "f", true},
                                         {repeat("./", 600) + "f", false},
                                         {std::string(255, 'f'), true},
                                         {std::string(256, 'f'), false},
                                         {"d/" + std::string(256, 'f'), false},
                                         {std::string(256, 'd') + "/f", false}}) {
    EXPECT_EQ(isSafeRelativeFilePath(c.path), c.safe) << '"' << c.path << '"';
  }
}

}  // namespace
}  // namespace vr::skills
