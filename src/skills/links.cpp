// Personal-scope links: the agent's personal skills folder gets one link per
// skill, pointing into the content folder. Only links into the content folder
// are ours; anything else is replaced only with consent.
#include <set>
#include <string>

#include "cfg/prompt.hpp"
#include "core/strings.hpp"
#include "platform/file.hpp"
#include "platform/links.hpp"
#include "platform/path.hpp"
#include "skills/agents.hpp"
#include "skills/sync_command.hpp"

namespace vr::skills {

core::Result<std::string> userScopeSkillsDir(const std::string& home, cfg::SkillsMode mode) {
  const AgentTarget& agent = agentTarget(mode);
  if (agent.hasPersonalScope()) return platform::joinPath(home, agent.linkFolder);
  return core::fail(
      core::errorf("personal skill links are not supported in {} mode", core::quote(cfg::modeText(mode))));
}

LinkOutcome makeLinkOutcome(const std::string& name, const std::string& status, const std::optional<core::Error>& err) {
  if (err) return {core::errorf("skill {} link failed: {}", name, *err), name, "Failed"};
  return {std::nullopt, name, status};
}

core::Result<std::string> SyncCommand::checkUserScopeSkillsDir() {
  auto dir = userScopeSkillsDir(userHomeDir, mode);
  if (!dir) return dir;
  if (platform::sameLinkPath(*dir, destDir))
    return core::fail(
        core::errorf("personal skills directory {} resolves to the content directory {}; use separate directories for "
                     "content and links",
                     *dir, destDir));
  return dir;
}

core::Result<std::string> SyncCommand::prepareUserScopeSkillsDir() {
  auto dir = checkUserScopeSkillsDir();
  if (!dir) return dir;
  if (auto st = platform::mkdirAll(*dir, 0755); !st)
    return core::fail(core::errorf("failed to create personal skills directory {}: {}", *dir, st.error()));
  return dir;
}

bool SyncCommand::readAnswerLine(std::string& line) {
  if (!stdinStream) return false;
  line.clear();
  // A last line without a line feed counts as end of input; a line longer
  // than any answer is read to its end and taken as no answer.
  auto read = core::readLine(*stdinStream, cfg::kMaxAnswerLine);
  if (!read || !read->terminated || read->tooLong) return false;
  line = std::move(read->text);
  return true;
}

bool SyncCommand::confirmLinkReplacement(const std::string& path) {
  if (!interactive) return override;
  stderrLogger->printf("Replace existing entry at {}? [y/N]", core::escapeControls(path));
  std::string line;
  if (!readAnswerLine(line)) return false;
  std::string answer = core::toLowerAscii(core::trimSpace(line));
  return answer == "y" || answer == "yes";
}

std::pair<std::string, std::optional<core::Error>> SyncCommand::reconcileSymlink(const std::string& linkDir,
                                                                                 const std::string& name) {
  std::string target = platform::joinPath(destDir, name);
  std::string link = platform::joinPath(linkDir, name);
  std::string status = "Linked";
  auto current = platform::readLinkTarget(link);
  if (!current) {
    if (!core::isNotExist(current.error())) return {"", current.error()};
  } else {
    if (!current->empty() && platform::sameLinkPath(*current, target)) return {"Unchanged", std::nullopt};
    if (!confirmLinkReplacement(link)) {
      stderrLogger->printf("Skipped link {}: an existing entry was left untouched", core::escapeControls(link));
      return {"Skipped", std::nullopt};
    }
    if (!current->empty()) {
      if (auto st = platform::removeFile(link); !st) return {"", st.error()};
      status = "Relinked";
    } else {
      // removeAll deletes links met inside as links, never following them.
      if (auto st = platform::removeAll(link); !st) return {"", st.error()};
    }
  }
  if (auto st = platform::createLink(target, link); !st) return {status, st.error()};
  return {status, std::nullopt};
}

core::Result<std::vector<LinkOutcome>> SyncCommand::reconcileSymlinks(const std::vector<std::string>& names) {
  auto dir = prepareUserScopeSkillsDir();
  if (!dir) return core::fail(dir.error());
  std::vector<LinkOutcome> out;
  for (const std::string& name : names) {
    auto [status, err] = reconcileSymlink(*dir, name);
    out.push_back(makeLinkOutcome(name, status, err));
  }
  return out;
}

core::Result<std::vector<LinkOutcome>> SyncCommand::pruneDanglingLinks() {
  auto dir = prepareUserScopeSkillsDir();
  if (!dir) return core::fail(dir.error());
  auto names = platform::listDir(*dir);
  if (!names) return core::fail(core::errorf("failed to list personal skills directory {}: {}", *dir, names.error()));
  std::vector<LinkOutcome> out;
  for (const std::string& name : *names) {
    std::string path = platform::joinPath(*dir, name);
    auto current = platform::readLinkTarget(path);
    if (!current) {
      if (core::isNotExist(current.error())) continue;
      out.push_back(makeLinkOutcome(name, "", current.error()));
      continue;
    }
    if (current->empty()) continue;
    if (!platform::sameLinkPath(platform::dirName(*current), destDir)) continue;
    auto target = platform::statPath(*current);
    if (target) continue;
    if (!core::isNotExist(target.error())) {
      out.push_back(makeLinkOutcome(name, "", target.error()));
      continue;
    }
    if (auto st = platform::removeFile(path); !st) {
      out.push_back(makeLinkOutcome(name, "", st.error()));
      continue;
    }
    out.push_back(makeLinkOutcome(name, "Removed", std::nullopt));
  }
  return out;
}

std::vector<LinkOutcome> SyncCommand::previewLinks(const std::vector<std::string>& names,
                                                   std::vector<std::string>& lines, std::optional<core::Error>& err) {
  std::vector<LinkOutcome> out;
  auto dir = checkUserScopeSkillsDir();
  if (!dir) {
    err = dir.error();
    return out;
  }
  std::set<std::string> after(names.begin(), names.end());
  after.insert(std::string(kManifestFileName));

  // Pruning: links of ours whose target will not be there after the run.
  std::set<std::string> pruned;
  auto listed = platform::listDir(*dir);
  std::vector<std::optional<core::Error>> errs;
  if (!listed && !core::isNotExist(listed.error())) {
    errs.push_back(core::errorf("failed to list personal skills directory {}: {}", *dir, listed.error()));
  } else if (listed) {
    for (const std::string& name : *listed) {
      auto current = platform::readLinkTarget(platform::joinPath(*dir, name));
      if (!current) {
        if (!core::isNotExist(current.error())) out.push_back(makeLinkOutcome(name, "", current.error()));
        continue;
      }
      if (current->empty() || !platform::sameLinkPath(platform::dirName(*current), destDir)) continue;
      if (after.count(platform::baseName(*current))) continue;
      pruned.insert(name);
      out.push_back(makeLinkOutcome(name, "Removed", std::nullopt));
    }
  }

  for (const std::string& name : names) {
    std::string target = platform::joinPath(destDir, name);
    std::string link = platform::joinPath(*dir, name);
    auto current = pruned.count(name) ? core::Result<std::string>(core::fail(core::Error("pruned")))
                                      : platform::readLinkTarget(link);
    if (!current && !pruned.count(name) && !core::isNotExist(current.error())) {
      out.push_back(makeLinkOutcome(name, "", current.error()));
      continue;
    }
    if (!current) {
      lines.push_back(fmt::format("would link {} -> {}", core::quote(link), core::quote(target)));
      out.push_back(makeLinkOutcome(name, "Linked", std::nullopt));
      continue;
    }
    if (!current->empty() && platform::sameLinkPath(*current, target)) {
      out.push_back(makeLinkOutcome(name, "Unchanged", std::nullopt));
      continue;
    }
    if (!interactive && !override) {
      out.push_back(makeLinkOutcome(name, "Skipped", std::nullopt));
      continue;
    }
    lines.push_back(fmt::format("would {} {} with a link -> {}", interactive ? "ask before replacing" : "replace",
                                core::quote(link), core::quote(target)));
    out.push_back(makeLinkOutcome(name, current->empty() ? "Linked" : "Relinked", std::nullopt));
  }
  for (const LinkOutcome& l : out) errs.push_back(l.err);
  err = core::join(errs);
  return out;
}

}  // namespace vr::skills
