// What a sync reports besides its files: the warning lines, the summary table
// or, with --json, one JSON document holding the same information.
#include <charconv>

#include <nlohmann/json.hpp>

#include "core/strings.hpp"
#include "skills/agents.hpp"
#include "skills/sync.hpp"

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

// A warning: its text, and for a warning about what the agents see the rule,
// the skills and per agent that reads the folder what it does.
nlohmann::ordered_json warningValue(const Warning& w) {
  using Json = nlohmann::ordered_json;
  Json out = Json::object();
  out["text"] = w.text;
  if (w.rule.empty()) return out;
  out["rule"] = w.rule;
  out["skills"] = w.skills;
  if (!w.folder.empty()) out["folder"] = w.folder;
  Json agents = Json::object();
  for (const AgentOutcome& o : w.agents) {
    Json a = Json::object();
    a["agent"] = agentTarget(o.agent).agentName;
    a["version"] = measuredAgent(o.agent).version;
    a["does"] = o.does;
    if (!o.as.empty()) a["as"] = o.as;
    if (!o.keeps.empty()) a["keeps"] = o.keeps;
    if (!o.message.empty()) a["message"] = o.message;
    if (!o.note.empty()) a["note"] = o.note;
    agents[std::string(cfg::modeText(o.agent))] = std::move(a);
  }
  out["agents"] = std::move(agents);
  return out;
}

}  // namespace

core::Status SyncCommand::run() {
  report = SyncReport(logger, stderrLogger, json);
  core::Status result = dryRun ? previewSync() : syncOnce();
  if (json) logger->print(report.json(result, reportHeader(), summaryTarget()));
  return result;
}

SummaryTarget SyncCommand::summaryTarget() const {
  return SummaryTarget{settings.mode, settings.personalScope, settings.syncRoot, settings.destDir};
}

ReportHeader SyncCommand::reportHeader() const {
  // Claude mode without a project path syncs into the home folder's plugin:
  // the user's own scope, as with codex and copilot.
  return ReportHeader{settings.mode, settings.personalScope || core::trimSpace(projectPath).empty(), settings.syncRoot,
                      dryRun};
}

void SyncReport::warn(const std::string& text) {
  Warning w;
  w.text = text;
  warn(std::move(w));
}

void SyncReport::warn(Warning warning) {
  // Warnings name paths, ids and names from outside; the line and the JSON
  // document's copy have their controls escaped (what was quoted stays as it is).
  warning.text = core::escapeControls(warning.text);
  if (err_) err_->print("warning: " + warning.text);
  warnings.push_back(std::move(warning));
}

void SyncReport::summarize(SummaryInput in, const SummaryTarget& target) {
  summary = std::move(in);
  if (!json_ && out_) printSummary(*out_, target, *summary);
}

void SyncReport::unprovenTrash(size_t trashed, const std::string& destDir, const std::string& trashFolder) {
  if (unprovenReported_ || trashed == 0 || !err_) return;
  unprovenReported_ = true;
  err_->printf("Moved {} {} that the last sync on this machine did not write from {} to {}", trashed,
               trashed == 1 ? "entry" : "entries", core::escapeControls(destDir), core::escapeControls(trashFolder));
}

std::string SyncReport::json(const core::Status& result, const ReportHeader& header,
                             const SummaryTarget& target) const {
  using Json = nlohmann::ordered_json;
  Json doc = Json::object();
  doc["mode"] = cfg::modeText(header.mode);
  doc["scope"] = header.personal ? "personal" : "project";
  doc["syncRoot"] = header.syncRoot;
  doc["dryRun"] = header.dryRun;
  doc["firstTime"] = summary ? Json(summary->firstTime) : Json(nullptr);
  Json skills = Json::array();
  if (summary) {
    for (const SummaryRow& r : summaryEntries(target, *summary)) {
      Json row = Json::object();
      row["id"] = r.id.empty() ? Json(nullptr) : Json(r.id);
      row["name"] = r.skill;
      row["status"] = textOrNull(r.status);
      row["previousVersion"] = versionValue(r.previous);
      row["currentVersion"] = versionValue(r.current);
      row["note"] = r.notes;
      row["link"] = target.personalScope ? textOrNull(r.link) : Json(nullptr);
      skills.push_back(std::move(row));
    }
  }
  doc["skills"] = std::move(skills);
  doc["removed"] = removedEntries;
  Json warningList = Json::array();
  for (const Warning& w : warnings) warningList.push_back(warningValue(w));
  doc["warnings"] = std::move(warningList);
  Json errors = Json::array();
  if (!result)
    for (const std::string& line : core::split(result.error().message(), "\n")) errors.push_back(line);
  doc["errors"] = std::move(errors);
  // Names and paths come from the Registry and the project folder: bytes that
  // are not UTF-8 are replaced rather than failing the document, and controls
  // that JSON leaves raw are escaped as the other controls are.
  return core::escapeJsonControls(doc.dump(2, ' ', false, Json::error_handler_t::replace)) + "\n";
}

}  // namespace vr::skills
