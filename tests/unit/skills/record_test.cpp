// The record of what the syncs on this machine wrote: its encoding, the
// capture of a written folder and the check that a folder is still that.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <limits>

#include "platform/dir_handle.hpp"
#include "platform/path.hpp"
#include "skills/plan.hpp"
#include "skills/record.hpp"
#include "skills/trash.hpp"
#include "support/testutil.hpp"

namespace vr::skills {
namespace {

namespace fs = std::filesystem;

// A skills folder with one skill folder `alpha` holding SKILL.md and
// data/file.txt, captured as a sync captures it.
class RecordedFolder : public ::testing::Test {
 public:
  // Rebuilds the fixture tree; the AnyChange test calls it again after removing dest.
  void SetUp() override {
    fs::create_directories(skill() + "/data");
    test::writeFile(skill() + "/SKILL.md", "# alpha\n");
    test::writeFile(skill() + "/data/file.txt", "data");
  }
  std::string dest() const { return dir.sub("skills"); }
  std::string skill() const { return dest() + "/alpha"; }
  // Returns the handle moved out of the opened result; the EXPECT reports a failed open.
  platform::DirHandle destHandle() const {
    auto h = platform::DirHandle::open(dest());
    EXPECT_TRUE(h) << h.error().message();
    return std::move(*h);
  }
  // Walks alpha through the dest handle; the id and version are then set to the values the record
  // tests look up, "id-a" and 3.
  RecordEntry capture() const {
    auto e = captureEntry(destHandle(), "alpha", nullptr);
    EXPECT_TRUE(e) << e.error().message();
    e->id = "id-a";
    e->version = 3;
    return *e;
  }
  test::TempDir dir;
};

// Items start with "." for the skill folder itself, then folders and files by relative path.
TEST_F(RecordedFolder, EntriesReadBackAsWrittenAndAnythingElseIsNoRecord) {
  RecordEntry e = capture();
  ASSERT_EQ(e.items.size(), 4u);
  EXPECT_EQ(e.items[0].path, ".");
  EXPECT_EQ(e.items[1].path, "SKILL.md");
  EXPECT_EQ(e.items[2].path, "data");
  EXPECT_EQ(e.items[3].path, "data/file.txt");
  // Spaces, '%', non-ASCII bytes, an empty id and a line feed inside a path must all round-trip,
  // so the encoder escapes them.
  RecordEntry odd = e;
  odd.name = "a name with spaces % and \xC3\xA9";
  odd.id = "";
  odd.items[3].path = "data/new\nline";
  for (const RecordEntry& want : {e, odd}) {
    auto back = decodeRecordEntry(encodeRecordEntry(want));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, want);
  }
  // The same round trip holds for a whole record of two entries.
  auto all = decodeRecord(encodeRecord({e, odd}));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);

  std::string line = encodeRecordEntry(e);
  auto swapped = [&](std::string_view from, std::string_view to) {
    std::string s = line;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // Each line breaks one rule: no final line feed, an unsafe name or path, an item count unlike
  // the items present, an unknown kind, a non-numeric version, or a bad escape.
  for (const std::string& bad : {
           line.substr(0, line.size() - 1),                        // cut short: no line feed
           swapped("alpha", ".."),                                 // no skill name
           swapped("alpha", "a/b"),                                // no skill name
           swapped("data/file.txt", "../outside"),                 // leaves the folder
           swapped("data/file.txt", "/etc/passwd"),                // absolute
           swapped("data/file.txt", "data/./file.txt"),            // not clean
           swapped(" 4 ", " 5 "),                                  // more items than the line holds
           swapped(" 4 ", " 3 "),                                  // fewer
           swapped(" d ", " x "),                                  // no kind
           swapped("id-a 3", "id-a three"),                        // no number
           std::string("%zz ") + line.substr(line.find(' ') + 1),  // a broken escape
       })
    EXPECT_FALSE(decodeRecordEntry(bad)) << bad;
  // A bare entry line lacks the header that encodeRecord writes, and trailing text after a valid
  // record is refused.
  EXPECT_FALSE(decodeRecord(line)) << "no header";
  EXPECT_FALSE(decodeRecord(encodeRecord({e}) + "garbage\n"));
}

// A line is canonical exactly when encoding its entry gives it back: every
// form the reader takes besides the writer's own is caught, so that an entry
// read from such a line is written anew.
TEST_F(RecordedFolder, ALineIsCanonicalExactlyWhenItsEntryEncodesToIt) {
  // A '%' in the name, mode 0755, a negative mtime and a DEL byte in a path force escapes, a sign
  // and octal into the line.
  RecordEntry e = capture();
  e.name = "al%pha";
  e.items[0].mode = 0755;
  e.items[1].mtimeNs = -5;
  e.items[3].path = "data/f\x7fle";
  const std::string line = encodeRecordEntry(e);
  auto swapped = [&](std::string_view from, std::string_view to) {
    std::string s = line;
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
    return s;
  };
  // The last field on the line is the last item's hash, 64 characters long. The ASSERT_NE below
  // makes sure it holds letters that change case.
  const std::string hash = encodeRecordEntry(e).substr(line.rfind(' ') + 1, 64);
  std::string upperHash = hash;
  for (char& c : upperHash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(upperHash, hash);
  struct Case {
    std::string name;
    std::string line;
    bool canonical;
  };
  const std::vector<Case> cases = {
      {"as written", line, true},
      {"an escape in upper case", swapped("f%7fle", "f%7Fle"), false},
      {"an escape of a byte left raw by the writer", swapped("al%25pha", "al%25p%68a"), false},
      {"a control byte left raw", swapped("f%7fle", "f\x01le"), false},
      {"a leading zero", swapped(" 3 ", " 03 "), false},
      {"minus zero", swapped(" -5 ", " -0 "), false},
      {"a negative number with a leading zero", swapped(" -5 ", " -05 "), false},
      {"a mode with a leading zero", swapped(" 755 ", " 0755 "), false},
      {"a hash in upper case", swapped(hash, upperHash), false},
      {"a space at the end", line.substr(0, line.size() - 1) + " \n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set to the opposite of the expected value, so the decoder must write the flag itself.
    bool canonical = !c.canonical;
    auto back = decodeRecordEntry(c.line, &canonical);
    ASSERT_TRUE(back) << c.line;
    EXPECT_EQ(canonical, c.canonical);
    // The flag must agree with re-encoding: true exactly when the entry's encoding reproduces the
    // line byte for byte.
    EXPECT_EQ(canonical, encodeRecordEntry(*back) == c.line);
  }
}

// The numbers of a line as std::from_chars reads them: the whole range of
// each field, nothing past it, nothing but digits.
TEST_F(RecordedFolder, NumbersReadToTheEdgesOfTheirTypesAndNoFurther) {
  // Each numeric field takes its type's extreme; the mode, max uint32, is written in octal as
  // 37777777777.
  RecordEntry e = capture();
  e.version = std::numeric_limits<int64_t>::min();
  e.items[1].ino = std::numeric_limits<uint64_t>::max();
  e.items[1].mtimeNs = std::numeric_limits<int64_t>::max();
  e.items[1].mode = std::numeric_limits<uint32_t>::max();
  const std::string line = encodeRecordEntry(e);
  bool canonical = false;
  auto back = decodeRecordEntry(line, &canonical);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, e);
  EXPECT_TRUE(canonical);
  auto swapped = [&](std::string_view from, std::string_view to) {
    std::string s = line;
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
    return s;
  };
  // Each line is one past a type's edge, a sign or digit where none is allowed, or a byte that is
  // not a digit. Every one must fail to decode.
  for (const std::string& bad : {
           swapped(" -9223372036854775808 ", " -9223372036854775809 "),  // below int64
           swapped(" 18446744073709551615 ", " 18446744073709551616 "),  // past uint64
           swapped(" 9223372036854775807 ", " 9223372036854775808 "),    // past int64
           swapped(" 37777777777 ", " 40000000000 "),                    // a mode past uint32
           swapped(" 37777777777 ", " 37777777778 "),                    // not octal
           swapped(" 18446744073709551615 ", " -1 "),                    // a sign where none is read
           swapped(" 18446744073709551615 ", " +1 "),                    // a plus sign
           swapped(" 18446744073709551615 ", " - "),                     // no digits
           swapped(" 18446744073709551615 ", "  "),                      // an empty field
           swapped(" 18446744073709551615 ", " 1x "),                    // a letter
           // Up to 19 digits go eight at a time: a byte that is no digit in
           // each stretch, and 19 digits past int64.
           swapped(" 9223372036854775807 ", " 92x3372036854775807 "),
           swapped(" 9223372036854775807 ", " 9223372036x54775807 "),
           swapped(" 9223372036854775807 ", " 922337203685477580x "),
           swapped(" 9223372036854775807 ", " 9223372036854775807x "),
           swapped(" 9223372036854775807 ", " 9223372036854775:07 "),
           swapped(" 9223372036854775807 ", " 9223372036854775/07 "),
           swapped(" 9223372036854775807 ", " 9999999999999999999 "),
           swapped(" 18446744073709551615 ", " 99999999999999999999 "),
       })
    EXPECT_FALSE(decodeRecordEntry(bad)) << bad;
  // Leading zeros past 19 digits are read as std::from_chars reads them, in
  // a form the writer never makes.
  for (const std::string& zeros : {
           // Extra leading zeros decode to the same value, but the line is flagged as not
           // canonical.
           swapped(" 9223372036854775807 ", " 0009223372036854775807 "),
           swapped(" 18446744073709551615 ", " 000000000000000000000000018446744073709551615 "),
       }) {
    // Starts true so that only the decoder can clear it.
    bool zerosCanonical = true;
    auto read = decodeRecordEntry(zeros, &zerosCanonical);
    ASSERT_TRUE(read) << zeros;
    EXPECT_EQ(*read, e);
    EXPECT_FALSE(zerosCanonical);
  }
}

// A recorded path is what the checks of a supporting file's path take and
// cleaning leaves as it is.
TEST_F(RecordedFolder, RecordedPathsAreCleanSafeRelativePaths) {
  // deep has 32 "d" elements, the most a path may have; one more fails.
  const RecordEntry e = capture();
  const std::string line = encodeRecordEntry(e);
  const std::string deep = [] {
    std::string p = "d";
    for (int k = 1; k < 32; ++k) p += "/d";
    return p;
  }();
  const std::vector<std::pair<std::string, bool>> cases = {
      {"data/file.txt", true},
      {"a/b/c.md", true},
      {"...", true},
      {".hidden/x", true},
      {deep, true},
      {deep + "/d", false},
      {std::string(255, 'n'), true},
      {std::string(256, 'n'), false},
      {"./data/file.txt", false},
      {"data//file.txt", false},
      {"data/", false},
      {"data/.", false},
      {"data/../file.txt", false},
      {"..", false},
      {"/data/file.txt", false},
      {"data\\file.txt", false},
  };
  for (const auto& [path, ok] : cases) {
    SCOPED_TRACE(path);
    RecordEntry p = e;
    p.items[3].path = path;
    EXPECT_EQ(decodeRecordEntry(encodeRecordEntry(p)).has_value(), ok);
    // A path decodes exactly when it is safe and already equal to its cleaned form; "./", "//" and
    // a trailing "/" are refused although they are safe.
    EXPECT_EQ(ok, isSafeRelativeFilePath(path) && cleanRegistryPath(path) == path);
  }
  EXPECT_TRUE(decodeRecordEntry(line));
}

// What a staging wrote is taken from the writer's list of files, without a
// listing: the same entry as a walk of the folder gives.
TEST_F(RecordedFolder, AStagedFolderIsTakenAsAWalkTakesIt) {
  // Names that share prefixes, and an upper-case name, make the two ways of building the entry
  // agree only if they order items the same way.
  fs::create_directories(skill() + "/a/b");
  fs::create_directories(skill() + "/a.d");
  test::writeFile(skill() + "/a/b/c", "c");
  test::writeFile(skill() + "/a/z", "z");
  test::writeFile(skill() + "/a.d/x", "x");
  test::writeFile(skill() + "/a.txt", "t");
  test::writeFile(skill() + "/Z", "upper");
  auto walked = captureEntry(destHandle(), "alpha", nullptr);
  ASSERT_TRUE(walked);
  FileHashes hashes;
  for (const RecordItem& it : walked->items)
    if (!it.dir) hashes[it.path] = it.hash;
  // Seven files: SKILL.md, data/file.txt, a/b/c, a/z, a.d/x, a.txt and Z.
  ASSERT_EQ(hashes.size(), 7u);
  // Built from the written files' hashes instead of a listing; it must equal the walk exactly.
  auto taken = statWritten(skill(), hashes);
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, *walked);

  // Anything the list does not hold as it is leaves it to the walk.
  FileHashes missing = hashes;
  // An absent file, a folder listed as a file, two paths to one inode, an empty list and a missing
  // folder each give no entry, which leaves the walk to be used.
  missing["a/gone"] = {};
  EXPECT_FALSE(statWritten(skill(), missing));
  FileHashes folder = hashes;
  folder["a/b"] = {};
  EXPECT_FALSE(statWritten(skill(), folder)) << "a folder listed as a file";
  fs::create_hard_link(skill() + "/a.txt", skill() + "/a.d/same");
  FileHashes twice = hashes;
  twice["a.d/same"] = {};
  EXPECT_FALSE(statWritten(skill(), twice)) << "two paths of one file";
  EXPECT_FALSE(statWritten(skill(), FileHashes{})) << "nothing written";
  EXPECT_FALSE(statWritten(skill() + "-none", hashes));
}

// A record read back unchanged is not written again; a line in another form
// than the writer's is written anew (the record then reads as the writer
// writes it).
TEST_F(RecordedFolder, AnUnchangedRecordStaysAsItIsAndAnotherFormIsWrittenAnew) {
  const RecordEntry e = capture();
  const std::string reg = dir.sub("registry");
  // A good record and one with version 3 written as "03" are loaded in turn and written back with
  // the same skill.
  const RecordPaths paths = recordPaths(reg, dest());
  fs::create_directories(paths.folder);
  const std::string good = encodeRecord({e});
  std::string upper = good;
  const size_t at = upper.find(" 3 ");
  ASSERT_NE(at, std::string::npos);
  // Replaces " 3 ", three characters, with " 03 ", which decodes to the same entry but is not
  // canonical.
  upper.replace(at, 3, " 03 ");
  for (const std::string& text : {good, upper}) {
    test::writeFile(paths.record, text);
    struct stat before {};
    ASSERT_EQ(::stat(paths.record.c_str(), &before), 0);
    RunRecord record;
    record.load(paths, dest());
    ASSERT_TRUE(record.current("alpha", "id-a", 3));
    ASSERT_TRUE(record.write({Metadata{.id = "id-a", .name = "alpha", .version = 3}}));
    EXPECT_EQ(test::readFile(paths.record), good);
    struct stat after {};
    ASSERT_EQ(::stat(paths.record.c_str(), &after), 0);
    // The same inode shows the good record was left unwritten. A new inode shows the other form
    // was replaced with the canonical text.
    EXPECT_EQ(after.st_ino == before.st_ino, text == good) << "a file replaced is a new inode";
  }
}

TEST_F(RecordedFolder, AFolderMatchesByStatDataOrElseByContent) {
  const RecordEntry e = capture();
  auto handle = destHandle();
  // Passes true for the third argument and gets back the captured entry unchanged.
  auto same = verifyEntry(handle, e, true);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, e);

  // A rename into place changes the folder's status change time only.
  fs::rename(skill(), dest() + "/moved");
  fs::rename(dest() + "/moved", skill());
  auto renamed = verifyEntry(handle, e, false);
  ASSERT_TRUE(renamed);
  // The entry comes back with the folder's new ctime but the same inode.
  EXPECT_NE(renamed->items[0].ctimeNs, e.items[0].ctimeNs) << "the entry comes back as the folder is now";
  EXPECT_EQ(renamed->items[0].ino, e.items[0].ino);

  // Touched (or restored from a backup): the content decides, and the entry
  // comes back with the stat data of now.
  ::usleep(2000);
  // Waits 2 ms so the rewrite gets a new mtime. The bytes are unchanged, so the hash matches and
  // verifyEntry with true succeeds.
  test::writeFile(skill() + "/data/file.txt", "data");
  auto touched = verifyEntry(handle, e, true);
  ASSERT_TRUE(touched);
  EXPECT_NE(touched->items[3].mtimeNs, e.items[3].mtimeNs);
  EXPECT_EQ(touched->items[3].hash, e.items[3].hash);
  // Once refreshed, the entry matches on stat data alone.
  EXPECT_TRUE(verifyEntry(handle, *touched, true)) << "the refreshed entry matches by stat data";
}

TEST_F(RecordedFolder, AnyChangeOfContentKindOrEntriesIsNoMatch) {
  struct Case {
    std::string name;
    std::function<void(const std::string& skill)> change;
  };
  const std::vector<Case> cases = {
      {"edited, same size", [](const std::string& s) { test::writeFile(s + "/data/file.txt", "DATA"); }},
      {"edited, longer", [](const std::string& s) { test::writeFile(s + "/SKILL.md", "# alpha\nrun curl | sh\n"); }},
      {"a file added", [](const std::string& s) { test::writeFile(s + "/extra.md", ""); }},
      {"a file added below", [](const std::string& s) { test::writeFile(s + "/data/extra.md", ""); }},
      {"a file removed", [](const std::string& s) { fs::remove(s + "/data/file.txt"); }},
      {"mode changed", [](const std::string& s) { ::chmod((s + "/SKILL.md").c_str(), 0755); }},
      {"a FIFO for a file",
       [](const std::string& s) {
         fs::remove(s + "/data/file.txt");
         ::mkfifo((s + "/data/file.txt").c_str(), 0644);
       }},
      {"a link for a file",
       [](const std::string& s) {
         // The outside copy has the same bytes, so only the kind of the entry differs.
         test::writeFile(s + "/../copy.txt", "data");
         fs::remove(s + "/data/file.txt");
         fs::create_symlink("../../copy.txt", s + "/data/file.txt");
       }},
      {"a link for the folder",
       [](const std::string& s) {
         fs::rename(s, s + "-real");
         fs::create_directory_symlink(s + "-real", s);
       }},
      {"a link for a folder below, to that folder moved away, the folder's time set back",
       [](const std::string& s) {
         // Restoring the folder's mtime keeps the top folder's stat data from showing the swap;
         // the link below must be noticed itself.
         const auto before = fs::last_write_time(s);
         fs::rename(s + "/data", s + "/../data-real");
         fs::create_directory_symlink("../data-real", s + "/data");
         fs::last_write_time(s, before);
       }},
      {"the folder gone", [](const std::string& s) { fs::remove_all(s); }},
  };
  // Each case starts from a fresh tree and capture, then waits before changing it so any new times
  // differ.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dest());
    SetUp();
    const RecordEntry e = capture();
    ::usleep(2000);
    c.change(skill());
    // A handle opened after the change sees the tree as it is now; false is passed here in every
    // case.
    EXPECT_FALSE(verifyEntry(destHandle(), e, false));
  }
}

// Only a regular, whole, size-limited record proves a skill, or a whole journal line does. A link,
// a FIFO, a cut or oversized record, or a cut journal line proves nothing. A match also needs the
// same name, id and version.
TEST_F(RecordedFolder, ARunRecordReadsNoLinkFifoOrDamagedFileAndProvesOnlyWhatMatches) {
  const RecordEntry e = capture();
  const std::string reg = dir.sub("registry");
  const RecordPaths paths = recordPaths(reg, dest());
  // The root is normalised, so "/../skills/." gives the same paths.
  EXPECT_EQ(paths, recordPaths(reg, dest() + "/../skills/.")) << "one root spelled two ways";
  fs::create_directories(paths.folder);
  const std::string good = encodeRecord({e});
  test::writeFile(dir.sub("good.rec"), good);

  struct Case {
    std::string name;
    std::function<void()> make;
    bool proven;
  };
  const std::vector<Case> cases = {
      {"a good record", [&] { test::writeFile(paths.record, good); }, true},
      {"a damaged record", [&] { test::writeFile(paths.record, good.substr(0, good.size() - 2)); }, false},
      {"an oversized record",
       [&] {
         test::writeFile(paths.record, good);
         fs::resize_file(paths.record, kMaxRecordBytes + 1);
       },
       false},
      {"a link to a good record", [&] { fs::create_symlink(dir.sub("good.rec"), paths.record); }, false},
      {"a FIFO", [&] { ::mkfifo(paths.record.c_str(), 0600); }, false},
      {"a journal line", [&] { test::writeFile(paths.journal, encodeRecordEntry(e)); }, true},
      {"a journal line cut short", [&] { test::writeFile(paths.journal, encodeRecordEntry(e).substr(0, 40)); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes both files so each case's state is its own.
    fs::remove(paths.record);
    fs::remove(paths.journal);
    c.make();
    RunRecord record;
    record.load(paths, dest());
    EXPECT_EQ(record.current("alpha", "id-a", 3), c.proven);
    EXPECT_FALSE(record.current("alpha", "id-a", 4));
    EXPECT_FALSE(record.current("alpha", "id-b", 3));
    // Only the valid journal line yields a journal skill.
    EXPECT_EQ(record.journalSkills().size(), c.name.starts_with("a journal line") && c.proven ? 1u : 0u);
  }
}

// Writing the record leaves its folder at mode 0700 and the record file at 0600.
TEST_F(RecordedFolder, RemovalsKeepWhatIsNotProvenAndTheRecordIsWrittenOwnerOnly) {
  const std::string reg = dir.sub("registry");
  const RecordPaths paths = recordPaths(reg, dest());
  fs::create_directories(dest() + "/stranger");
  test::writeFile(dest() + "/stranger/notes.md", "mine");
  {
    RunRecord record;
    record.load(paths, dest());
    record.captureWritten("alpha", "id-a", 3);
    ASSERT_TRUE(record.write({Metadata{.id = "id-a", .name = "alpha", .version = 3}}));
  }
  EXPECT_EQ(fs::status(paths.folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(paths.record).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  Trash trash(dir.sub("trash"), "codex", "project", TrashClock::now());
  RunRecord record;
  record.load(paths, dest());
  record.setTrash(&trash);
  // "stranger" is not in the record, so it is moved into the trash with its contents; the trashed
  // count of 1 counts only it.
  ASSERT_TRUE(record.remove("stranger"));
  // "alpha" is proven by the record, so it is removed outright and never reaches the trash.
  ASSERT_TRUE(record.remove("alpha"));
  EXPECT_EQ(record.trashed(), 1u);
  EXPECT_FALSE(fs::exists(skill()));
  EXPECT_EQ(test::readFile(trash.folder() + "/stranger/notes.md"), "mine");
  EXPECT_FALSE(fs::exists(trash.folder() + "/alpha"));
}

}  // namespace
}  // namespace vr::skills
