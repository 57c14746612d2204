// The report printed at the end of a sync: a scope line (codex, copilot), a
// first-time notice, and a Markdown table with one row per skill.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cfg/skills_mode.hpp"
#include "core/logger.hpp"
#include "skills/types.hpp"

namespace vr::skills {

struct SummaryRow {
  std::string skill;
  std::string status;
  std::string previous;
  std::string current;
  std::string notes;
  std::string link;
  std::string id{};  // the skill's id; empty for a row that exists only because of a link
};

// Everything a run hands to the summary. Outcome lists are index-aligned with
// their plan lists; link outcomes are the pruning results followed by the
// reconcile results (empty outside personal scope).
struct SummaryInput {
  bool firstTime = false;
  std::vector<SyncSpec> creates;
  std::vector<SyncOutcome> createOutcomes;
  std::vector<SyncSpec> updates;
  std::vector<SyncOutcome> updateOutcomes;
  std::vector<SyncSpec> deletes;
  std::vector<SkippedSkill> skipped;
  std::vector<LinkOutcome> links;
};

// Where the sync wrote, as the summary reports it.
struct SummaryTarget {
  cfg::SkillsMode mode = cfg::SkillsMode::Claude;
  bool personalScope = false;
  std::string syncRoot;
  std::string destDir;
};

// The note of an updated skill: "renamed from <old>" for a rename, the
// recreated note when name and version are unchanged, else empty.
std::string updateNotes(const SyncSpec& spec);

// "Current Version" of a failed update: "-" when destDir/localName does not
// exist, the local version otherwise (also when the look-up fails otherwise).
std::string currentVersionOnFailure(const std::string& destDir, const SyncSpec& spec);

// The table body: skill rows grouped created, updated, unchanged, removed,
// failed, skipped (each group sorted by name), then link-only rows; five cells
// per row, six in personal scope.
std::vector<std::vector<std::string>> buildSummaryRows(const SummaryTarget& target, const SummaryInput& in);

// The rows of the table as data, in table order: the link column filled
// ("-" where there is none) and link errors appended to the notes, which are
// not escaped. Link-only rows (personal scope) come last, with status "-".
std::vector<SummaryRow> summaryEntries(const SummaryTarget& target, const SummaryInput& in);

// summaryEntries for rows already built: adds the link column and the
// link-only rows, and appends link errors to the notes.
std::vector<SummaryRow> linkSummaryRows(std::vector<SummaryRow> rows, const std::vector<LinkOutcome>& links,
                                        bool personalScope);

// Adds the link column and the link-only rows to ordered skill rows, appends
// link errors to the notes and escapes "|" in the notes.
std::vector<std::vector<std::string>> renderSummaryRows(std::vector<SummaryRow> rows,
                                                        const std::vector<LinkOutcome>& links, bool personalScope);

// The bounds of a table cell, so that one long text does not make every row
// as wide or as tall as itself: at most kMaxCellLines lines, each of at most
// kMaxCellWidth terminal cells. A longer line keeps its start up to
// kMaxCellWidth - 1 cells, cut on a character boundary, and ends with
// kCellCutMarker; so does the last line kept of a cell that had more lines.
// Only the table is cut: the error lines and the JSON document keep the whole
// texts.
inline constexpr size_t kMaxCellWidth = 2048;
inline constexpr size_t kMaxCellLines = 16;
inline constexpr std::string_view kCellCutMarker = "…";  // one terminal cell

// The table as Markdown: every cell centred in its column (width = widest
// text in terminal cells + 2, at least 3), an alignment row of ":---:",
// no borders above or below; each line ends with a line feed. Cells are cut
// to the bounds above.
std::string renderMarkdownTable(const std::vector<std::string>& headings,
                                const std::vector<std::vector<std::string>>& rows);

// Prints the whole report on `out`. Cannot fail.
void printSummary(core::Logger& out, const SummaryTarget& target, const SummaryInput& in);

}  // namespace vr::skills
