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

void sortBySkill(std::vector<summaryRow>& rows) {
  std::sort(rows.begin(), rows.end(), [](const summaryRow& a, const summaryRow& b) { return a.Skill < b.Skill; });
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
std::vector<std::vector<std::string>> summaryCells(const std::vector<summaryRow>& rows, bool personalScope) {
  std::vector<std::vector<std::string>> out;
  out.reserve(rows.size());
  for (const summaryRow& r : rows) {
    // Names and notes carry server text (and names read back from the
    // manifest): control characters are escaped, the notes' own line feeds stay.
    std::string notes;
    for (char c : core::escapeControlsKeepLines(r.Notes)) {
      if (c == '|')
        notes += "\\|";
      else
        notes += c;
    }
    std::vector<std::string> cells{core::escapeControls(r.Skill), r.Status, r.Previous, r.Current, notes};
    if (personalScope) cells.push_back(r.Link);
    out.push_back(std::move(cells));
  }
  return out;
}

}  // namespace

std::string updateNotes(const SyncSpec& spec) {
  if (spec.LocalName == spec.RemoteName) {
    if (spec.LocalVersion == spec.RemoteVersion) return kRecreatedNote;
    return "";
  }
  return "renamed from " + spec.LocalName;
}

std::string currentVersionOnFailure(const std::string& destDir, const SyncSpec& spec) {
  // A recorded name that is no folder name cannot name a local copy.
  if (!isSafeSkillName(spec.LocalName)) return "-";
  auto fi = platform::statPath(platform::joinPath(destDir, spec.LocalName));
  if (!fi && core::isNotExist(fi.error())) return "-";
  return std::to_string(spec.LocalVersion);
}

std::vector<summaryRow> summaryEntries(const SummaryTarget& target, const SummaryInput& in) {
  std::vector<summaryRow> created, updated, unchanged, removed, failed, skipped;
  for (size_t i = 0; i < in.creates.size(); ++i) {
    const SyncSpec& s = in.creates[i];
    const SyncOutcome& o = in.createOutcomes.at(i);
    if (o.Err)
      failed.push_back({s.RemoteName, "Failed", "-", "-", errText(o.Err), "", s.Id});
    else
      created.push_back({s.RemoteName, "Created", "-", std::to_string(s.RemoteVersion), "", "", s.Id});
  }
  for (size_t i = 0; i < in.updates.size(); ++i) {
    const SyncSpec& s = in.updates[i];
    const SyncOutcome& o = in.updateOutcomes.at(i);
    if (o.Err) {
      failed.push_back({s.LocalName, "Failed", std::to_string(s.LocalVersion),
                        currentVersionOnFailure(target.destDir, s), errText(o.Err), "", s.Id});
    } else if (o.Changed) {
      updated.push_back({s.RemoteName, "Updated", std::to_string(s.LocalVersion), std::to_string(s.RemoteVersion),
                         updateNotes(s), "", s.Id});
    } else {
      unchanged.push_back(
          {s.RemoteName, "Unchanged", std::to_string(s.LocalVersion), std::to_string(s.RemoteVersion), "", "", s.Id});
    }
  }
  for (const SyncSpec& s : in.deletes)
    removed.push_back({s.LocalName, "Removed", std::to_string(s.LocalVersion), "-", "", "", s.Id});
  for (const skippedSkill& s : in.skipped)
    skipped.push_back({s.Meta.Name, "Skipped", "-", std::to_string(s.Meta.Version), s.Reason, "", s.Meta.Id});

  std::vector<summaryRow> rows;
  for (auto* group : {&created, &updated, &unchanged, &removed, &failed, &skipped}) {
    sortBySkill(*group);
    rows.insert(rows.end(), group->begin(), group->end());
  }
  return linkSummaryRows(std::move(rows), in.links, target.personalScope);
}

std::vector<std::vector<std::string>> buildSummaryRows(const SummaryTarget& target, const SummaryInput& in) {
  return summaryCells(summaryEntries(target, in), target.personalScope);
}

std::vector<summaryRow> linkSummaryRows(std::vector<summaryRow> rows, const std::vector<linkOutcome>& links,
                                        bool personalScope) {
  std::map<std::string, const linkOutcome*> byName;
  for (const linkOutcome& l : links) byName[l.Name] = &l;

  std::map<std::string, bool> marked;
  for (const summaryRow& r : rows) {
    auto it = byName.find(r.Skill);
    if (it != byName.end() && linkMatchesRow(r.Status, it->second->Status)) marked[r.Skill] = true;
  }

  if (personalScope) {
    std::vector<summaryRow> extra;
    for (const auto& [name, link] : byName) {
      if (marked.count(name)) continue;
      extra.push_back(
          {name, "-", "-", "-", name == "sync-skills" ? "built-in sync-skills wrapper" : "dangling link cleanup", ""});
    }
    sortBySkill(extra);
    rows.insert(rows.end(), extra.begin(), extra.end());
  }

  for (summaryRow& r : rows) {
    r.Link.assign(1, '-');
    if (personalScope) {
      auto it = byName.find(r.Skill);
      if (it != byName.end() && linkMatchesRow(r.Status, it->second->Status)) {
        r.Link = it->second->Status;
        if (it->second->Err) {
          r.Notes += "; " + it->second->Err->message();
          if (r.Notes.starts_with("; ")) r.Notes.erase(0, 2);
        }
      }
    }
  }
  return rows;
}

std::vector<std::vector<std::string>> renderSummaryRows(std::vector<summaryRow> rows,
                                                        const std::vector<linkOutcome>& links, bool personalScope) {
  return summaryCells(linkSummaryRows(std::move(rows), links, personalScope), personalScope);
}

std::string renderMarkdownTable(const std::vector<std::string>& headings,
                                const std::vector<std::vector<std::string>>& rows) {
  const size_t cols = headings.size();
  // Each logical row becomes one or more physical lines of cell texts.
  std::vector<std::vector<std::vector<std::string>>> physical;  // row -> column -> lines
  auto addRow = [&](const std::vector<std::string>& cells) {
    std::vector<std::vector<std::string>> r(cols);
    for (size_t c = 0; c < cols; ++c) r[c] = cellLines(c < cells.size() ? cells[c] : std::string());
    physical.push_back(std::move(r));
  };
  addRow(headings);
  for (const auto& row : rows) addRow(row);

  std::vector<size_t> width(cols, 0);
  for (const auto& r : physical)
    for (size_t c = 0; c < cols; ++c)
      for (const auto& line : r[c]) width[c] = std::max(width[c], displayWidth(line));
  for (auto& w : width) w = std::max<size_t>(w + 2, 3);

  std::string out;
  auto emit = [&](const std::vector<std::vector<std::string>>& r) {
    size_t height = 1;
    for (const auto& lines : r) height = std::max(height, lines.size());
    for (size_t h = 0; h < height; ++h) {
      out += '|';
      for (size_t c = 0; c < cols; ++c) {
        std::string text = h < r[c].size() ? r[c][h] : std::string();
        size_t free = width[c] - std::min(width[c], displayWidth(text));
        out.append(free / 2, ' ');
        out += text;
        out.append(free - free / 2, ' ');
        out += '|';
      }
      out += '\n';
    }
  };
  emit(physical[0]);
  out += '|';
  for (size_t c = 0; c < cols; ++c) {
    out += ':';
    out.append(width[c] - 2, '-');
    out += ":|";
  }
  out += '\n';
  for (size_t i = 1; i < physical.size(); ++i) emit(physical[i]);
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
