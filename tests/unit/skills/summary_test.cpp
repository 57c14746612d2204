#include "skills/summary.hpp"

#include <gtest/gtest.h>

#include "core/strings.hpp"
#include "support/testutil.hpp"

namespace vr::skills {
namespace {

SyncSpec createSpec(const std::string& name, int64_t version) { return {"id-" + name, "", name, 0, version}; }
SyncSpec updateSpec(const std::string& local, const std::string& remote, int64_t lv, int64_t rv) {
  return {"id-" + remote, local, remote, lv, rv};
}
SyncOutcome ok(bool changed) { return {std::nullopt, {}, changed}; }
SyncOutcome failed(const std::string& msg) { return {core::Error(msg), {}, false}; }

std::string print(const SummaryTarget& target, const SummaryInput& in) {
  core::StringOutput out;
  core::Logger logger(out);
  printSummary(logger, target, in);
  return out.str();
}

TEST(SummaryTable, MatchesTheDocumentedExample) {
  SummaryInput in;
  in.creates = {createSpec("alpha", 3)};
  in.createOutcomes = {ok(true)};
  in.updates = {updateSpec("old-beta", "beta", 1, 2)};
  in.updateOutcomes = {ok(true)};
  SummaryTarget target{cfg::SkillsMode::Codex, false, "/p/.agents/skills", "/p/.agents/skills"};
  EXPECT_EQ(print(target, in),
            "Sync scope: project (/p/.agents/skills)\n"
            "| Skill | Status  | Previous Version | Current Version |         Notes         |\n"
            "|:-----:|:-------:|:----------------:|:---------------:|:---------------------:|\n"
            "| alpha | Created |        -         |        3        |                       |\n"
            "| beta  | Updated |        1         |        2        | renamed from old-beta |\n");
}

TEST(SummaryTable, ClaudeModeHasNoScopeLineAndFirstTimeNoticeHasOneEmptyLine) {
  SummaryInput in;
  in.firstTime = true;
  SummaryTarget target{cfg::SkillsMode::Claude, false, "/h/.claude/skills/velmor-registry",
                       "/h/.claude/skills/velmor-registry/skills"};
  EXPECT_EQ(print(target, in),
            "First time skill sync. The /h/.claude/skills/velmor-registry plugin is created.\n"
            "\n"
            "| Skill | Status | Previous Version | Current Version | Notes |\n"
            "|:-----:|:------:|:----------------:|:---------------:|:-----:|\n");

  SummaryTarget codex{cfg::SkillsMode::Copilot, true, "/h/.velmor-registry/skills/copilot",
                      "/h/.velmor-registry/skills/copilot"};
  std::string out = print(codex, in);
  EXPECT_TRUE(
      out.starts_with("Sync scope: personal (/h/.velmor-registry/skills/copilot)\n"
                      "First time skill sync into /h/.velmor-registry/skills/copilot.\n\n|"))
      << out;
  in.firstTime = false;
  out = print(codex, in);
  EXPECT_EQ(out.find("\n\n"), std::string::npos) << out;
}

TEST(SummaryRows, GroupsComeInFixedOrderAndSortByBytesWithinEachGroup) {
  test::TempDir dir;
  SummaryInput in;
  in.creates = {createSpec("zeta", 1), createSpec("Alpha", 1), createSpec("broken", 4)};
  in.createOutcomes = {ok(true), ok(true),
                       failed("failed to retrieve contents for remote skill broken, version 4: boom")};
  in.updates = {updateSpec("same", "same", 2, 2), updateSpec("moved", "moved", 5, 5), updateSpec("up", "up", 1, 2),
                updateSpec("gone", "gone", 7, 8), updateSpec("kept", "kept", 3, 4)};
  in.updateOutcomes = {ok(false), ok(true), ok(true), failed("x"), failed("y")};
  in.deletes = {{"id-old", "old", "", 6, 0}};
  in.skipped = {{"skipped: configured in local.skills.skip_ids", {"id-s", "aaa", 9, 0, false}}};
  test::writeFile(dir.sub("kept/SKILL.md"), "x");
  SummaryTarget target{cfg::SkillsMode::Codex, false, dir.path(), dir.path()};

  auto rows = buildSummaryRows(target, in);
  std::vector<std::vector<std::string>> want{
      {"Alpha", "Created", "-", "1", ""},
      {"zeta", "Created", "-", "1", ""},
      {"moved", "Updated", "5", "5", "local copy was missing, unreadable, or not a directory; recreated"},
      {"up", "Updated", "1", "2", ""},
      {"same", "Unchanged", "2", "2", ""},
      {"old", "Removed", "6", "-", ""},
      {"broken", "Failed", "-", "-", "failed to retrieve contents for remote skill broken, version 4: boom"},
      {"gone", "Failed", "7", "-", "x"},
      {"kept", "Failed", "3", "3", "y"},
      {"aaa", "Skipped", "-", "9", "skipped: configured in local.skills.skip_ids"},
  };
  EXPECT_EQ(rows, want);
}

TEST(SummaryRows, RowsInOrderStayAndEqualNamesKeepTheirPlaces) {
  test::TempDir dir;
  SummaryTarget target{cfg::SkillsMode::Codex, false, dir.path(), dir.path()};
  struct Case {
    std::vector<std::pair<std::string, int64_t>> creates;  // name, version
    std::vector<std::vector<std::string>> want;
  };
  const Case cases[] = {
      {{{"a", 1}, {"b", 2}, {"c", 3}},
       {{"a", "Created", "-", "1", ""}, {"b", "Created", "-", "2", ""}, {"c", "Created", "-", "3", ""}}},
      {{{"c", 3}, {"b", 2}, {"a", 1}},
       {{"a", "Created", "-", "1", ""}, {"b", "Created", "-", "2", ""}, {"c", "Created", "-", "3", ""}}},
      // A name given twice: rising but not strictly, sorted as before.
      {{{"a", 1}, {"b", 2}, {"b", 3}},
       {{"a", "Created", "-", "1", ""}, {"b", "Created", "-", "2", ""}, {"b", "Created", "-", "3", ""}}},
      {{{"b", 2}, {"a", 1}, {"b", 3}},
       {{"a", "Created", "-", "1", ""}, {"b", "Created", "-", "2", ""}, {"b", "Created", "-", "3", ""}}},
  };
  for (const Case& c : cases) {
    SummaryInput in;
    for (const auto& [name, version] : c.creates) {
      in.creates.push_back(createSpec(name, version));
      in.createOutcomes.push_back(ok(true));
    }
    EXPECT_EQ(buildSummaryRows(target, in), c.want) << c.creates.front().first << c.creates.back().first;
  }
}

TEST(SummaryRows, LinkColumnMatchesRowsAndAddsLinkOnlyRows) {
  SummaryInput in;
  in.creates = {createSpec("new", 1), createSpec("bad", 1)};
  in.createOutcomes = {ok(true), failed("fetch failed")};
  in.updates = {updateSpec("old-name", "renamed", 1, 1)};
  in.updateOutcomes = {ok(true)};
  in.deletes = {{"id-d", "dropped", "", 2, 0}};
  in.links = {
      {std::nullopt, "old-name", "Removed"},
      {std::nullopt, "dropped", "Removed"},
      {std::nullopt, "sync-skills", "Linked"},
      {std::nullopt, "renamed", "Linked"},
      {core::Error("skill new link failed: symlink a b: Permission denied"), "new", "Failed"},
      {std::nullopt, "bad", "Linked"},
  };
  SummaryTarget target{cfg::SkillsMode::Codex, true, "/c", "/c"};
  auto rows = buildSummaryRows(target, in);
  std::vector<std::vector<std::string>> want{
      {"new", "Created", "-", "1", "skill new link failed: symlink a b: Permission denied", "Failed"},
      {"renamed", "Updated", "1", "1", "renamed from old-name", "Linked"},
      {"dropped", "Removed", "2", "-", "", "Removed"},
      {"bad", "Failed", "-", "-", "fetch failed", "-"},
      {"bad", "-", "-", "-", "dangling link cleanup", "Linked"},
      {"old-name", "-", "-", "-", "dangling link cleanup", "Removed"},
      {"sync-skills", "-", "-", "-", "built-in sync-skills wrapper", "Linked"},
  };
  EXPECT_EQ(rows, want);
}

TEST(SummaryRows, LaterLinkOutcomeOfOneNameWinsAndLinkErrorIsAppendedToNotes) {
  std::vector<SummaryRow> rows{{"s", "Updated", "1", "2", "renamed from t", ""}};
  std::vector<LinkOutcome> links{{std::nullopt, "s", "Removed"},
                                 {core::Error("skill s link failed: boom"), "s", "Failed"}};
  auto out = renderSummaryRows(rows, links, true);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0][4], "renamed from t; skill s link failed: boom");
  EXPECT_EQ(out[0][5], "Failed");
  // Outside personal scope neither the column nor link-only rows exist.
  out = renderSummaryRows(rows, {{std::nullopt, "other", "Linked"}}, false);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].size(), 5u);
}

// The rows as data (the JSON document): the same order, link column and notes
// as the table, each skill row with its id, link-only rows without one, and
// notes not escaped.
TEST(SummaryRows, EntriesCarryIdsAndUnescapedNotesInTableOrder) {
  SummaryInput in;
  in.creates = {createSpec("new", 1), createSpec("bad", 1)};
  in.createOutcomes = {ok(true), failed("body 'a|b'")};
  in.updates = {updateSpec("old-name", "renamed", 1, 1)};
  in.updateOutcomes = {ok(true)};
  in.deletes = {{"id-d", "dropped", "", 2, 0}};
  in.skipped = {{"skipped: configured in local.skills.skip_ids", {"id-s", "aaa", 9, 0, false}}};
  in.links = {{std::nullopt, "old-name", "Removed"}, {std::nullopt, "new", "Linked"}};
  SummaryTarget target{cfg::SkillsMode::Codex, true, "/c", "/c"};
  auto entries = summaryEntries(target, in);
  auto cells = buildSummaryRows(target, in);
  ASSERT_EQ(entries.size(), cells.size());
  std::vector<std::pair<std::string, std::string>> ids;
  for (size_t i = 0; i < entries.size(); ++i) {
    ids.emplace_back(entries[i].skill, entries[i].id);
    EXPECT_EQ(entries[i].skill, cells[i][0]);
    EXPECT_EQ(entries[i].status, cells[i][1]);
    EXPECT_EQ(entries[i].link, cells[i][5]);
  }
  EXPECT_EQ(ids, (std::vector<std::pair<std::string, std::string>>{{"new", "id-new"},
                                                                   {"renamed", "id-renamed"},
                                                                   {"dropped", "id-d"},
                                                                   {"bad", "id-bad"},
                                                                   {"aaa", "id-s"},
                                                                   {"old-name", ""}}));
  EXPECT_EQ(entries[3].notes, "body 'a|b'");
  EXPECT_EQ(cells[3][4], "body 'a\\|b'");
}

TEST(SummaryRows, PipesInNotesAreEscaped) {
  std::vector<SummaryRow> rows{{"s", "Failed", "-", "-", "body 'a|b'", ""}};
  auto out = renderSummaryRows(rows, {}, false);
  EXPECT_EQ(out[0][4], "body 'a\\|b'");
}

// Names (listed, or read back from the manifest) and notes carry outside
// text: their control characters are escaped, a note's own line feeds stay.
TEST(SummaryRows, ControlCharactersInNamesAndNotesAreEscaped) {
  std::vector<SummaryRow> rows{
      {std::string("..\0", 3), "Removed", "4", "-", "", ""},
      {"s", "Updated", "1", "2", "renamed from old\x1b[2J", ""},
      {"t", "Failed", "-", "-", "body '\x1b]8;;x\x07|\rdone'\nsecond ✓", ""},
  };
  auto out = renderSummaryRows(rows, {}, false);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0][0], "..\\x00");
  EXPECT_EQ(out[1][4], "renamed from old\\x1b[2J");
  EXPECT_EQ(out[2][4], "body '\\x1b]8;;x\\a\\|\\rdone'\nsecond ✓");
}

// A large table is printed a slice of whole lines at a time; the text is the
// table rendered at once, multi-line and escaped cells included.
TEST(SummaryTable, ALargeTableIsPrintedAsTheWholeTable) {
  SummaryInput in;
  for (int i = 0; i < 2000; ++i) {
    in.creates.push_back(createSpec(fmt::format("skill-{:04}", i), i));
    in.createOutcomes.push_back(i % 500 == 7 ? failed("no content:\nline two | \x1b[2J") : ok(true));
  }
  in.updates = {updateSpec("old\tname", std::string("new\x07name"), 1, 2)};
  in.updateOutcomes = {ok(true)};
  for (bool personal : {false, true}) {
    SummaryTarget target{cfg::SkillsMode::Codex, personal, "/p/.agents/skills", "/p/.agents/skills"};
    std::vector<std::string> headings{"Skill", "Status", "Previous Version", "Current Version", "Notes"};
    if (personal) headings.push_back("Link");
    const std::string table = renderMarkdownTable(headings, buildSummaryRows(target, in));
    ASSERT_GT(table.size(), size_t{128} << 10);
    const std::string scope = personal ? "personal" : "project";
    EXPECT_EQ(print(target, in), "Sync scope: " + scope + " (/p/.agents/skills)\n" + table);
  }
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines = core::split(text, "\n");
  EXPECT_EQ(lines.back(), "");
  lines.pop_back();
  return lines;
}

// One huge text does not make every row as wide as itself: its cell is cut,
// so the table grows with the number of rows only (a server's error body of
// 1 MiB in one failed row of many; a name of 100 KB in a dry run's table).
TEST(SummaryTable, AHugeCellIsCutAndTheOtherRowsKeepTheirWidth) {
  const std::string hugeNote(size_t{1} << 20, 'e');
  const std::string hugeName(100 * 1000, 'n');
  SummaryInput in;
  for (int i = 0; i < 2000; ++i) {
    in.creates.push_back(createSpec(fmt::format("skill-{:04}", i), 1));
    in.createOutcomes.push_back(i == 7 ? failed(hugeNote) : ok(true));
  }
  in.creates.push_back(createSpec(hugeName, 1));
  in.createOutcomes.push_back(ok(true));
  SummaryTarget target{cfg::SkillsMode::Claude, false, "/p/.claude/skills", "/p/.claude/skills/skills"};
  const std::string out = print(target, in);
  const std::vector<std::string> lines = linesOf(out);
  ASSERT_EQ(lines.size(), 2u + 2001u);

  // Skill and Notes are 2048 cells of text plus a space on each side; the
  // other columns are as wide as their headings.
  const size_t skillWidth = 2050, noteWidth = 2050;
  const size_t lineBytes = 1 + skillWidth + 1 + 9 + 1 + 18 + 1 + 17 + 1 + noteWidth + 1;
  EXPECT_EQ(lineBytes, 4150u);
  EXPECT_EQ(lines[1], "|:" + std::string(skillWidth - 2, '-') + ":|:-------:|:----------------:|:---------------:|:" +
                          std::string(noteWidth - 2, '-') + ":|");
  const std::string marker(kCellCutMarker);
  size_t wrongLength = 0;
  for (const std::string& line : lines) {
    // Each cut cell holds 2047 ASCII bytes and the three of the marker for its 2048 cells.
    const size_t cut = line.find(marker) == std::string::npos ? 0 : 2;
    if (line.size() != lineBytes + cut && wrongLength++ == 0)
      ADD_FAILURE() << line.size() << " bytes in " << line.substr(0, 40);
  }
  EXPECT_EQ(wrongLength, 0u);
  // Rows in table order: the huge name (the created rows sorted by name), the
  // other created rows, the failed one. Short texts are padded to the cut
  // width, not to the huge texts'.
  const std::string created = "| Created |        -         |        1        |" + std::string(noteWidth, ' ') + "|";
  EXPECT_EQ(lines[2], "| " + std::string(2047, 'n') + marker + " " + created);
  EXPECT_EQ(lines[3], std::string("|") + std::string(1020, ' ') + "skill-0000" + std::string(1020, ' ') + created);
  EXPECT_EQ(lines[2 + 2000], std::string("|") + std::string(1020, ' ') + "skill-0007" + std::string(1020, ' ') +
                                 "| Failed  |        -         |        -        | " + std::string(2047, 'e') + marker +
                                 " |");
  // About 4 KB a row in all, where the uncut table had 1 MiB a row.
  EXPECT_LT(out.size(), size_t{2003} * 4153);
}

// The exact bound: a text of 2048 cells is shown whole, one more cell is cut;
// the cut falls on a character boundary and counts terminal cells, so a wide
// character that would pass the bound is left out whole.
TEST(MarkdownTable, CellsAreCutToTheBoundOnCharacterBoundaries) {
  struct Case {
    std::string name, cell, shown;
  };
  const std::string a2047(2047, 'a');
  const std::string wide = "\xe6\x97\xa5";  // 日, two cells
  std::string wide1023, wide1024, wide1025;
  for (int i = 0; i < 1023; ++i) wide1023 += wide;
  wide1024 = wide1023 + wide;
  wide1025 = wide1024 + wide;
  const std::string combining = "e\xcc\x81";  // e and a combining acute: one cell
  const std::vector<Case> cases = {
      {"at the bound", a2047 + "b", a2047 + "b"},
      {"one past it", a2047 + "bc", a2047 + "…"},
      {"far past it", a2047 + std::string(10000, 'z'), a2047 + "…"},
      {"wide characters at the bound", wide1024, wide1024},
      {"a wide character past it", wide1024 + "x", wide1023 + "…"},
      {"wide characters far past it", wide1025, wide1023 + "…"},
      {"a mark stays with its letter", std::string(2046, 'a') + combining + "zz",
       std::string(2046, 'a') + combining + "…"},
      {"bytes that are not UTF-8 take a cell each", std::string(2047, '\xff') + "\xff\xff",
       std::string(2047, '\xff') + "…"},
  };
  for (const Case& c : cases) {
    const std::string table = renderMarkdownTable({"N"}, {{c.cell}, {"short"}});
    const std::vector<std::string> lines = linesOf(table);
    ASSERT_EQ(lines.size(), 4u) << c.name;
    EXPECT_TRUE(lines[2].starts_with("| " + c.shown + " ")) << c.name;
    EXPECT_TRUE(lines[2].ends_with(" |")) << c.name;
    const size_t width = lines[1].size() - 2;  // the column between the outer bars
    EXPECT_LE(width, size_t{2050}) << c.name;
    EXPECT_EQ(lines[3].size(), width + 2) << c.name;
  }
}

// A cell of more lines than the bound keeps its first 16, the last of them
// marked; a cell of 16 lines is shown whole; the other rows stay one line high.
TEST(MarkdownTable, ATallCellKeepsSixteenLines) {
  std::string tall, sixteen;
  for (int i = 1; i <= 10000; ++i) tall += fmt::format("line {}\n", i);
  for (int i = 1; i <= 16; ++i) sixteen += fmt::format("line {}\n", i);
  struct Case {
    std::string cell, first, last, other;
  };
  for (const Case& c : {Case{tall, "| x |  line 1  |", "|   | line 16… |", "| y |    z     |"},
                        Case{sixteen, "| x | line 1  |", "|   | line 16 |", "| y |    z    |"}}) {
    const std::vector<std::string> lines = linesOf(renderMarkdownTable({"A", "B"}, {{"x", c.cell}, {"y", "z"}}));
    ASSERT_EQ(lines.size(), 2u + 16u + 1u) << c.last;
    EXPECT_EQ(lines[2], c.first);
    EXPECT_EQ(lines[17], c.last);
    EXPECT_EQ(lines[18], c.other);
  }
}

TEST(MarkdownTable, CentresByDisplayWidthAndSplitsMultiLineCells) {
  std::string table = renderMarkdownTable({"A", "Notes"}, {{"日本", "x"}, {" t ", "one\ntwo"}, {"", "a\tb"}});
  EXPECT_EQ(table,
            "|  A   | Notes  |\n"
            "|:----:|:------:|\n"
            "| 日本 |   x    |\n"
            "|  t   |  one   |\n"
            "|      |  two   |\n"
            "|      | a    b |\n");
}

TEST(SummaryNotes, UpdateNotesAndCurrentVersionOnFailure) {
  EXPECT_EQ(updateNotes(updateSpec("a", "a", 1, 2)), "");
  EXPECT_EQ(updateNotes(updateSpec("a", "a", 2, 2)),
            "local copy was missing, unreadable, or not a directory; recreated");
  EXPECT_EQ(updateNotes(updateSpec("A", "a", 2, 2)), "renamed from A");
  test::TempDir dir;
  EXPECT_EQ(currentVersionOnFailure(dir.path(), updateSpec("a", "a", 4, 5)), "-");
  test::writeFile(dir.sub("a"), "a file still counts");
  EXPECT_EQ(currentVersionOnFailure(dir.path(), updateSpec("a", "a", 4, 5)), "4");
  // A recorded name that is no folder name ("..<NUL>" reads as "..") has no local copy.
  EXPECT_EQ(currentVersionOnFailure(dir.path(), updateSpec(std::string("..\0", 3), "a", 4, 5)), "-");
}

}  // namespace
}  // namespace vr::skills
