// What a sync reports besides its files: the warning lines, the summary table
// or, with --json, one JSON document holding the same information.
#include <charconv>

#include <nlohmann/json.hpp>

#include "core/strings.hpp"
#include "skills/sync_command.hpp"

namespace vr::skills {

namespace {

// A version cell as JSON: "-" (or anything not a number) is null.
nlohmann::ordered_json versionValue(const std::string& cell) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), v);
  if (ec != std::errc() || end != cell.data() + cell.size() || cell.empty()) return nullptr;
  return v;
}

nlohmann::ordered_json textOrNull(const std::string& text) {
  if (text == "-") return nullptr;
  return text;
}

}  // namespace

core::Status SyncCommand::run() {
  core::Status result = DryRun ? previewSync() : syncOnce();
  if (Json) logger->print(jsonReport(result));
  return result;
}

void SyncCommand::reportSummary(const SummaryInput& in) {
  summary = in;
  if (!Json) printSummary(*logger, SummaryTarget{mode, personalScope, syncRoot, destDir}, in);
}

std::string SyncCommand::jsonReport(const core::Status& result) const {
  using json = nlohmann::ordered_json;
  json doc = json::object();
  doc["mode"] = cfg::modeText(mode);
  // Claude mode without a project path syncs into the home folder's plugin:
  // the user's own scope, as with codex and copilot.
  doc["scope"] = personalScope || core::trimSpace(ProjectPath).empty() ? "personal" : "project";
  doc["syncRoot"] = syncRoot;
  doc["dryRun"] = DryRun;
  doc["firstTime"] = summary ? json(summary->firstTime) : json(nullptr);
  json skills = json::array();
  if (summary) {
    for (const summaryRow& r : summaryEntries(SummaryTarget{mode, personalScope, syncRoot, destDir}, *summary)) {
      json row = json::object();
      row["id"] = r.Id.empty() ? json(nullptr) : json(r.Id);
      row["name"] = r.Skill;
      row["status"] = textOrNull(r.Status);
      row["previousVersion"] = versionValue(r.Previous);
      row["currentVersion"] = versionValue(r.Current);
      row["note"] = r.Notes;
      row["link"] = personalScope ? textOrNull(r.Link) : json(nullptr);
      skills.push_back(std::move(row));
    }
  }
  doc["skills"] = std::move(skills);
  doc["removed"] = removedEntries;
  doc["warnings"] = warnings;
  json errors = json::array();
  if (!result)
    for (const std::string& line : core::split(result.error().message(), "\n")) errors.push_back(line);
  doc["errors"] = std::move(errors);
  // Names and paths come from the Registry and the project folder: bytes that
  // are not UTF-8 are replaced rather than failing the document.
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace vr::skills
