#include "skills/summary.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <iterator>
#include <map>

#include <utf8proc.h>

#include "core/strings.hpp"
#include "platform/file.hpp"
#include "platform/path.hpp"
#include "skills/agents.hpp"
#include "skills/plan.hpp"

namespace vr::skills {

namespace {

constexpr const char* kRecreatedNote = "local copy was missing, unreadable, or not a directory; recreated";

std::string errText(const std::optional<core::Error>& err) { return err ? err->message() : std::string(); }

void sortBySkill(std::vector<SummaryRow>& rows) {
  // Rows whose names rise strictly (the usual order of the list and the
  // manifest) have one sorted order only: they stay as they are. With a
  // name given twice the order of equal names is std::sort's, as before.
  bool rising = true;
  for (size_t i = 1; i < rows.size() && rising; ++i) rising = rows[i - 1].skill < rows[i].skill;
  if (rising) return;
  // The positions are sorted, not the rows (seven strings each): std::sort
  // makes the same moves whatever it moves, so rows of equal names end in
  // the same order as when the rows themselves are sorted.
  std::vector<size_t> order(rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&rows](size_t a, size_t b) { return rows[a].skill < rows[b].skill; });
  std::vector<SummaryRow> sorted;
  sorted.reserve(rows.size());
  for (size_t i : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

bool linkMatchesRow(const std::string& rowStatus, const std::string& linkStatus) {
  if (rowStatus == "Created" || rowStatus == "Updated" || rowStatus == "Unchanged") return linkStatus != "Removed";
  if (rowStatus == "Removed") return linkStatus == "Removed";
  if (rowStatus == "-") return true;
  return false;
}

// The character that starts at s[i]: its length in bytes, and the terminal
// cells it takes in `width`. ASCII takes one cell (control characters none);
// a byte that is not valid UTF-8 is a character of one byte and one cell.
size_t charAt(std::string_view s, size_t i, size_t& width) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    width = (c >= 0x20 && c != 0x7F) ? 1 : 0;
    return 1;
  }
  utf8proc_int32_t cp = 0;
  utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                        static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  if (n <= 0) {
    width = 1;
    return 1;
  }
  width = static_cast<size_t>(std::max(utf8proc_charwidth(cp), 0));
  return static_cast<size_t>(n);
}

// Terminal cells taken by `s`.
size_t displayWidth(std::string_view s) {
  // ASCII, the usual cell, in one plain pass: a cell per byte but the controls.
  size_t width = 0;
  size_t i = 0;
  for (; i < s.size() && static_cast<unsigned char>(s[i]) < 0x80; ++i) width += (s[i] >= 0x20 && s[i] != 0x7F) ? 1 : 0;
  while (i < s.size()) {
    size_t w = 0;
    i += charAt(s, i, w);
    width += w;
  }
  return width;
}

// The longest start of `s` that takes at most `max` terminal cells, ending
// on a character boundary (characters of no width right after it included).
std::string_view prefixOfWidth(std::string_view s, size_t max) {
  size_t width = 0;
  size_t i = 0;
  while (i < s.size()) {
    size_t w = 0;
    const size_t n = charAt(s, i, w);
    if (width + w > max) break;
    width += w;
    i += n;
  }
  return s.substr(0, i);
}

// Appends the physical lines of one cell to `lines`: trimmed, tabs widened,
// split at line breaks. The usual cell (one line, nothing to trim or widen)
// is a view of itself; the others are kept in `owned`, which does not move
// what it holds.
void appendCellLines(std::string_view cell, std::vector<std::string_view>& lines, std::deque<std::string>& owned) {
  const bool oneLine = std::none_of(
      cell.begin(), cell.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; });
  if (cell.empty() || (oneLine && cell.front() != ' ' && cell.back() != ' ')) {
    lines.push_back(cell);
    return;
  }
  std::string text(core::trimSpace(cell));
  std::string expanded;
  for (char c : text) {
    if (c == '\t')
      expanded += "    ";
    else if (c != '\r')
      expanded += c;
  }
  for (std::string& line : core::split(expanded, "\n")) lines.push_back(owned.emplace_back(std::move(line)));
}

// Whether every byte is printable ASCII, which core::escapeControls keeps as it is.
bool isPlainText(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// The cells of one row as shown: control characters escaped in names and
// notes (the names and notes carry server text, and names read back from the
// manifest; a note's own line feeds stay), "|" escaped in the notes, the link
// column in personal scope only. Texts that had to change are kept in `owned`,
// which does not move what it holds.
void rowCells(const SummaryRow& r, bool personalScope, std::vector<std::string_view>& cells,
              std::deque<std::string>& owned) {
  cells.clear();
  cells.push_back(isPlainText(r.skill) ? std::string_view(r.skill)
                                       : std::string_view(owned.emplace_back(core::escapeControls(r.skill))));
  cells.push_back(r.status);
  cells.push_back(r.previous);
  cells.push_back(r.current);
  if (r.notes.empty()) {
    cells.push_back({});
  } else {
    std::string& notes = owned.emplace_back();
    for (char c : core::escapeControlsKeepLines(r.notes)) {
      if (c == '|')
        notes += "\\|";
      else
        notes += c;
    }
    cells.push_back(notes);
  }
  if (personalScope) cells.push_back(r.link);
}

std::vector<std::vector<std::string>> summaryCells(const std::vector<SummaryRow>& rows, bool personalScope) {
  std::vector<std::vector<std::string>> out;
  out.reserve(rows.size());
  std::vector<std::string_view> cells;
  std::deque<std::string> owned;
  for (const SummaryRow& r : rows) {
    owned.clear();
    rowCells(r, personalScope, cells, owned);
    out.emplace_back(cells.begin(), cells.end());
  }
  return out;
}

// Writes a table row by row without holding it: a first pass over the rows
// measures the columns, a second one writes them. Each logical row (0: the
// headings) becomes one or more physical lines; `cellsOf(row, cells, owned)`
// gives its cells (views into the rows, or into `owned`), the same in both
// passes. Nothing is kept per row, so a table of ten thousand rows takes no
// more memory than the text written.
class TableWriter {
 public:
  explicit TableWriter(size_t columns) : cols_(columns), width_(columns, 0) {}

  // Both passes over rows 0 (the headings) to `lastRow`: the text goes to
  // `emit(text)` in slices of whole lines of about `sliceBytes` (the whole
  // table at once for SIZE_MAX), the last slice when the table ends.
  template <class CellsOf, class Emit>
  void write(size_t lastRow, CellsOf& cellsOf, size_t sliceBytes, Emit&& emit) {
    for (size_t i = 0; i <= lastRow; ++i) measure(i, cellsOf);
    finishMeasure();
    const size_t tableBytes = lineBytes() * (lastRow + 2);
    std::string slice;
    slice.reserve(sliceBytes < tableBytes ? sliceBytes + 4 * lineBytes() : tableBytes);
    for (size_t i = 0; i <= lastRow; ++i) {
      append(slice, i, cellsOf);
      if (slice.size() >= sliceBytes || i == lastRow) {
        emit(slice);
        slice.clear();
      }
    }
  }

 private:
  // Pass one, once per row in order.
  template <class CellsOf>
  void measure(size_t row, CellsOf& cellsOf) {
    split(row, cellsOf);
    for (size_t c = 0; c < cols_; ++c)
      for (size_t k = start_[c]; k < start_[c + 1]; ++k) width_[c] = std::max(width_[c], lineWidth_[k]);
  }

  // Between the passes: a space on each side, at least 3.
  void finishMeasure() {
    for (auto& w : width_) w = std::max<size_t>(w + 2, 3);
  }

  size_t lineBytes() const {
    size_t bytes = cols_ + 2;
    for (size_t w : width_) bytes += w;
    return bytes;
  }

  // Pass two: appends row `row` to `out`, each text centred in its column;
  // after the headings, the alignment row.
  template <class CellsOf>
  void append(std::string& out, size_t row, CellsOf& cellsOf) {
    split(row, cellsOf);
    size_t height = 1;
    for (size_t c = 0; c < cols_; ++c) height = std::max(height, start_[c + 1] - start_[c]);
    for (size_t h = 0; h < height; ++h) {
      size_t bytes = cols_ + 2;
      for (size_t c = 0; c < cols_; ++c) bytes += freeAt(c, h) + lineAt(c, h).size();
      const size_t at = out.size();
      out.resize(at + bytes);
      char* p = out.data() + at;
      *p++ = '|';
      for (size_t c = 0; c < cols_; ++c) {
        std::string_view text = lineAt(c, h);
        const size_t free = freeAt(c, h);
        p = std::fill_n(p, free / 2, ' ');
        p = std::copy(text.begin(), text.end(), p);
        p = std::fill_n(p, free - free / 2, ' ');
        *p++ = '|';
      }
      *p = '\n';
    }
    if (row == 0) {
      out += '|';
      for (size_t c = 0; c < cols_; ++c) {
        out += ':';
        out.append(width_[c] - 2, '-');
        out += ":|";
      }
      out += '\n';
    }
  }

  // The lines of every cell of the row and their widths.
  template <class CellsOf>
  void split(size_t row, CellsOf& cellsOf) {
    owned_.clear();
    cellsOf(row, cells_, owned_);
    lines_.clear();
    start_.clear();
    lineWidth_.clear();
    for (size_t c = 0; c < cols_; ++c) {
      start_.push_back(lines_.size());
      appendCellLines(c < cells_.size() ? cells_[c] : std::string_view(), lines_, owned_);
      boundCell(start_.back());
    }
    start_.push_back(lines_.size());
  }

  // Keeps the lines of one cell (those from lines_[first] on) within
  // kMaxCellLines lines of at most kMaxCellWidth cells, so that no text makes
  // every row as wide or as tall as itself: a longer line is cut and ends
  // with the marker, and so does the last line kept of a cell that had more.
  // Records the widths of the lines.
  void boundCell(size_t first) {
    const bool tooTall = lines_.size() - first > kMaxCellLines;
    if (tooTall) lines_.resize(first + kMaxCellLines);
    for (size_t k = first; k < lines_.size(); ++k) {
      size_t width = displayWidth(lines_[k]);
      if (width > kMaxCellWidth || (tooTall && k + 1 == lines_.size())) {
        std::string& cut = owned_.emplace_back(prefixOfWidth(lines_[k], kMaxCellWidth - markerWidth_));
        cut += kCellCutMarker;
        lines_[k] = cut;
        width = displayWidth(cut);
      }
      lineWidth_.push_back(width);
    }
  }

  // The line of column `c` at height `h`, if it has one; its spaces to fill.
  std::string_view lineAt(size_t c, size_t h) const {
    const size_t k = start_[c] + h;
    return k < start_[c + 1] ? lines_[k] : std::string_view();
  }
  size_t freeAt(size_t c, size_t h) const {
    const size_t k = start_[c] + h;
    const size_t used = k < start_[c + 1] ? lineWidth_[k] : 0;
    return width_[c] - std::min(width_[c], used);
  }

  size_t cols_;
  const size_t markerWidth_ = displayWidth(kCellCutMarker);
  std::vector<size_t> width_;
  std::vector<std::string_view> cells_;
  std::deque<std::string> owned_;  // texts of this row that are no view of a cell
  std::vector<std::string_view> lines_;
  std::vector<size_t> start_;
  std::vector<size_t> lineWidth_;
};

}  // namespace

std::string updateNotes(const SyncSpec& spec) {
  if (spec.localName == spec.remoteName) {
    if (spec.localVersion == spec.remoteVersion) return kRecreatedNote;
    return "";
  }
  return "renamed from " + spec.localName.str();
}

std::string currentVersionOnFailure(const std::string& destDir, const SyncSpec& spec) {
  // A recorded name that is no folder name cannot name a local copy.
  if (!spec.localName.safe()) return "-";
  auto fi = platform::statPath(platform::joinPath(destDir, spec.localName.str()));
  if (!fi && core::isNotExist(fi.error())) return "-";
  return std::to_string(spec.localVersion);
}

std::vector<SummaryRow> summaryEntries(const SummaryTarget& target, const SummaryInput& in) {
  std::vector<SummaryRow> created, updated, unchanged, removed, failed, skipped;
  created.reserve(in.creates.size());
  unchanged.reserve(in.updates.size());
  for (size_t i = 0; i < in.creates.size(); ++i) {
    const SyncSpec& s = in.creates[i];
    const SyncOutcome& o = in.createOutcomes.at(i);
    if (o.err)
      failed.push_back({s.remoteName, "Failed", "-", "-", errText(o.err), "", s.id});
    else
      created.push_back({s.remoteName, "Created", "-", std::to_string(s.remoteVersion), "", "", s.id});
  }
  for (size_t i = 0; i < in.updates.size(); ++i) {
    const SyncSpec& s = in.updates[i];
    const SyncOutcome& o = in.updateOutcomes.at(i);
    if (o.err) {
      failed.push_back({s.localName, "Failed", std::to_string(s.localVersion),
                        currentVersionOnFailure(target.destDir, s), errText(o.err), "", s.id});
    } else if (o.changed) {
      updated.push_back({s.remoteName, "Updated", std::to_string(s.localVersion), std::to_string(s.remoteVersion),
                         updateNotes(s), "", s.id});
    } else {
      unchanged.push_back(
          {s.remoteName, "Unchanged", std::to_string(s.localVersion), std::to_string(s.remoteVersion), "", "", s.id});
    }
  }
  for (const SyncSpec& s : in.deletes)
    removed.push_back({s.localName, "Removed", std::to_string(s.localVersion), "-", "", "", s.id});
  for (const SkippedSkill& s : in.skipped)
    skipped.push_back({s.meta.name, "Skipped", "-", std::to_string(s.meta.version), s.reason, "", s.meta.id});

  // The first group that has rows becomes the table (the usual sync has one
  // large group); the others are moved in after it.
  std::vector<SummaryRow> rows;
  for (auto* group : {&created, &updated, &unchanged, &removed, &failed, &skipped}) {
    sortBySkill(*group);
    if (rows.empty())
      rows = std::move(*group);
    else
      rows.insert(rows.end(), std::make_move_iterator(group->begin()), std::make_move_iterator(group->end()));
  }
  return linkSummaryRows(std::move(rows), in.links, target.personalScope);
}

std::vector<std::vector<std::string>> buildSummaryRows(const SummaryTarget& target, const SummaryInput& in) {
  return summaryCells(summaryEntries(target, in), target.personalScope);
}

std::vector<SummaryRow> linkSummaryRows(std::vector<SummaryRow> rows, const std::vector<LinkOutcome>& links,
                                        bool personalScope) {
  std::map<std::string, const LinkOutcome*> byName;
  for (const LinkOutcome& l : links) byName[l.name] = &l;

  std::map<std::string, bool> marked;
  for (const SummaryRow& r : rows) {
    auto it = byName.find(r.skill);
    if (it != byName.end() && linkMatchesRow(r.status, it->second->status)) marked[r.skill] = true;
  }

  if (personalScope) {
    std::vector<SummaryRow> extra;
    for (const auto& [name, link] : byName) {
      if (marked.count(name)) continue;
      extra.push_back(
          {name, "-", "-", "-", name == "sync-skills" ? "built-in sync-skills wrapper" : "dangling link cleanup", ""});
    }
    sortBySkill(extra);
    rows.insert(rows.end(), extra.begin(), extra.end());
  }

  for (SummaryRow& r : rows) {
    r.link.assign(1, '-');
    if (personalScope) {
      auto it = byName.find(r.skill);
      if (it != byName.end() && linkMatchesRow(r.status, it->second->status)) {
        r.link = it->second->status;
        if (const std::optional<core::Error>& err = it->second->err) {
          r.notes += "; " + err->message();
          if (r.notes.starts_with("; ")) r.notes.erase(0, 2);
        }
      }
    }
  }
  return rows;
}

std::vector<std::vector<std::string>> renderSummaryRows(std::vector<SummaryRow> rows,
                                                        const std::vector<LinkOutcome>& links, bool personalScope) {
  return summaryCells(linkSummaryRows(std::move(rows), links, personalScope), personalScope);
}

std::string renderMarkdownTable(const std::vector<std::string>& headings,
                                const std::vector<std::vector<std::string>>& rows) {
  auto cellsOf = [&](size_t row, std::vector<std::string_view>& cells, std::deque<std::string>&) {
    const std::vector<std::string>& texts = row == 0 ? headings : rows[row - 1];
    cells.assign(texts.begin(), texts.end());
  };
  std::string out;
  TableWriter(headings.size()).write(rows.size(), cellsOf, SIZE_MAX, [&out](std::string& text) {
    out = std::move(text);
  });
  return out;
}

void printSummary(core::Logger& out, const SummaryTarget& target, const SummaryInput& in) {
  const AgentTarget& agent = agentTarget(target.mode);
  // The sync root holds the project path as it was given.
  const std::string syncRoot = core::escapeControls(target.syncRoot);
  if (agent.scopeLine) out.printf("Sync scope: {} ({})", target.personalScope ? "personal" : "project", syncRoot);
  if (in.firstTime) {
    out.println(fmt::format(fmt::runtime(agent.firstTimeNotice), syncRoot));
    out.println();
  }
  std::vector<std::string_view> headings{"Skill", "Status", "Previous Version", "Current Version", "Notes"};
  if (target.personalScope) headings.push_back("Link");
  const std::vector<SummaryRow> rows = summaryEntries(target, in);
  auto cellsOf = [&](size_t row, std::vector<std::string_view>& cells, std::deque<std::string>& owned) {
    if (row == 0)
      cells = headings;
    else
      rowCells(rows[row - 1], target.personalScope, cells, owned);
  };
  // Written a slice of whole lines at a time: the table of a large registry
  // is never held at once.
  constexpr size_t kSliceBytes = size_t{64} << 10;
  TableWriter(headings.size()).write(rows.size(), cellsOf, kSliceBytes, [&out](std::string& text) { out.print(text); });
}

}  // namespace vr::skills
