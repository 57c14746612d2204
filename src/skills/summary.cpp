#include "skills/summary.hpp"

#include <algorithm>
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

// Terminal cells taken by `s`; bytes that are not valid UTF-8 count one each.
size_t displayWidth(std::string_view s) {
  size_t width = 0;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    if (*p < 0x80) {  // ASCII: one cell, control characters none
      width += (*p >= 0x20 && *p != 0x7F) ? 1 : 0;
      ++p;
      --left;
      continue;
    }
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      ++width;
      n = 1;
    } else {
      int w = utf8proc_charwidth(cp);
      width += static_cast<size_t>(std::max(w, 0));
    }
    p += n;
    left -= n;
  }
  return width;
}

// The physical lines of one cell: trimmed, tabs widened, split at line breaks.
std::vector<std::string> cellLines(std::string_view cell) {
  // The usual cell: one line, nothing to trim or widen.
  if (!cell.empty() && cell.find_first_of("\t\r\n\v\f") == std::string_view::npos && cell.front() != ' ' &&
      cell.back() != ' ')
    return {std::string(cell)};
  std::string text(core::trimSpace(cell));
  std::string expanded;
  for (char c : text) {
    if (c == '\t')
      expanded += "    ";
    else if (c != '\r')
      expanded += c;
  }
  return core::split(expanded, "\n");
}

// The cells of each row: "|" in the notes escaped, the link column in
// personal scope only.
std::vector<std::vector<std::string>> summaryCells(const std::vector<SummaryRow>& rows, bool personalScope) {
  std::vector<std::vector<std::string>> out;
  out.reserve(rows.size());
  for (const SummaryRow& r : rows) {
    // Names and notes carry server text (and names read back from the
    // manifest): control characters are escaped, the notes' own line feeds stay.
    std::string notes;
    for (char c : core::escapeControlsKeepLines(r.notes)) {
      if (c == '|')
        notes += "\\|";
      else
        notes += c;
    }
    std::vector<std::string> cells{core::escapeControls(r.skill), r.status, r.previous, r.current, notes};
    if (personalScope) cells.push_back(r.link);
    out.push_back(std::move(cells));
  }
  return out;
}

}  // namespace

std::string updateNotes(const SyncSpec& spec) {
  if (spec.localName == spec.remoteName) {
    if (spec.localVersion == spec.remoteVersion) return kRecreatedNote;
    return "";
  }
  return "renamed from " + spec.localName;
}

std::string currentVersionOnFailure(const std::string& destDir, const SyncSpec& spec) {
  // A recorded name that is no folder name cannot name a local copy.
  if (!isSafeSkillName(spec.localName)) return "-";
  auto fi = platform::statPath(platform::joinPath(destDir, spec.localName));
  if (!fi && core::isNotExist(fi.error())) return "-";
  return std::to_string(spec.localVersion);
}

std::vector<SummaryRow> summaryEntries(const SummaryTarget& target, const SummaryInput& in) {
  std::vector<SummaryRow> created, updated, unchanged, removed, failed, skipped;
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

  std::vector<SummaryRow> rows;
  for (auto* group : {&created, &updated, &unchanged, &removed, &failed, &skipped}) {
    sortBySkill(*group);
    rows.insert(rows.end(), group->begin(), group->end());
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
  const size_t cols = headings.size();
  // Each logical row becomes one or more physical lines of cell texts, kept
  // flat: the lines of every cell, row by row and column by column, with
  // where each cell's lines start (and their widths, measured once).
  std::vector<std::string> lines;
  std::vector<size_t> widths;
  std::vector<size_t> cellStart;
  lines.reserve((rows.size() + 1) * cols);
  cellStart.reserve((rows.size() + 1) * cols + 1);
  auto addRow = [&](const std::vector<std::string>& cells) {
    for (size_t c = 0; c < cols; ++c) {
      cellStart.push_back(lines.size());
      std::vector<std::string> cell = cellLines(c < cells.size() ? std::string_view(cells[c]) : std::string_view());
      for (std::string& line : cell) lines.push_back(std::move(line));
    }
  };
  addRow(headings);
  for (const auto& row : rows) addRow(row);
  cellStart.push_back(lines.size());
  widths.reserve(lines.size());
  for (const std::string& line : lines) widths.push_back(displayWidth(line));

  std::vector<size_t> width(cols, 0);
  for (size_t cell = 0; cell + 1 < cellStart.size(); ++cell)
    for (size_t k = cellStart[cell]; k < cellStart[cell + 1]; ++k)
      width[cell % cols] = std::max(width[cell % cols], widths[k]);
  for (auto& w : width) w = std::max<size_t>(w + 2, 3);

  std::string out;
  size_t lineWidth = cols + 2;
  for (size_t w : width) lineWidth += w;
  out.reserve(lineWidth * (rows.size() + 2));
  auto emit = [&](size_t row) {
    const size_t first = row * cols;
    size_t height = 1;
    for (size_t c = 0; c < cols; ++c) height = std::max(height, cellStart[first + c + 1] - cellStart[first + c]);
    for (size_t h = 0; h < height; ++h) {
      out += '|';
      for (size_t c = 0; c < cols; ++c) {
        const size_t k = cellStart[first + c] + h;
        const bool has = k < cellStart[first + c + 1];
        std::string_view text = has ? std::string_view(lines[k]) : std::string_view();
        size_t free = width[c] - std::min(width[c], has ? widths[k] : 0);
        out.append(free / 2, ' ');
        out += text;
        out.append(free - free / 2, ' ');
        out += '|';
      }
      out += '\n';
    }
  };
  emit(0);
  out += '|';
  for (size_t c = 0; c < cols; ++c) {
    out += ':';
    out.append(width[c] - 2, '-');
    out += ":|";
  }
  out += '\n';
  for (size_t i = 1; i <= rows.size(); ++i) emit(i);
  return out;
}

void printSummary(core::Logger& out, const SummaryTarget& target, const SummaryInput& in) {
  const AgentTarget& agent = agentTarget(target.mode);
  if (agent.scopeLine)
    out.printf("Sync scope: {} ({})", target.personalScope ? "personal" : "project", target.syncRoot);
  if (in.firstTime) {
    out.println(fmt::format(fmt::runtime(agent.firstTimeNotice), target.syncRoot));
    out.println();
  }
  std::vector<std::string> headings{"Skill", "Status", "Previous Version", "Current Version", "Notes"};
  if (target.personalScope) headings.push_back("Link");
  out.print(renderMarkdownTable(headings, buildSummaryRows(target, in)));
}

}  // namespace vr::skills
