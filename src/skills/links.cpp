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
#include "skills/plugin.hpp"
#include "skills/sync.hpp"

namespace vr::skills {

// Keeps the personal skills folder holding one link per skill, each pointing at the entry of the
// same name in the content folder, and removes its own links that no longer lead anywhere. An
// entry counts as ours only when it is a link whose target's parent folder is the content folder;
// any other entry in a link's place is replaced only after confirmLinkReplacement agrees.
// linkSynced prunes with pruneDanglingLinks and then links with reconcileSymlinks. previewLinks
// makes the same decidePrune and decideLink choices without writing, judging pruning by the names
// the run will leave. Each name yields a LinkOutcome, and their errors are joined into one.
core::Result<std::string> userScopeSkillsDir(const std::string& home, cfg::SkillsMode mode) {
  const AgentTarget& agent = agentTarget(mode);
  if (agent.hasPersonalScope()) return platform::joinPath(home, agent.linkFolder);
  return core::fail(
      core::errorf("personal skill links are not supported in {} mode", core::quote(cfg::modeText(mode))));
}

// An error wins over the given status: the outcome then reads "Failed" and carries the error
// prefixed with the skill name, otherwise the status passes through as given, even when empty.
LinkOutcome makeLinkOutcome(const std::string& name, const std::string& status, const std::optional<core::Error>& err) {
  if (err) return {core::errorf("skill {} link failed: {}", name, *err), name, "Failed"};
  return {std::nullopt, name, status};
}

// Refused when both folders resolve to one place, since each link path would then be the very
// content entry it is meant to point at.
core::Result<std::string> SyncLinks::checkUserScopeSkillsDir() const {
  const SyncSettings& settings = *settings_;
  auto dir = userScopeSkillsDir(settings.userHomeDir, settings.mode);
  if (!dir) return dir;
  if (platform::sameLinkPath(*dir, settings.destDir))
    return core::fail(
        core::errorf("personal skills directory {} resolves to the content directory {}; use separate directories for "
                     "content and links",
                     *dir, settings.destDir));
  return dir;
}

// Unlike checkUserScopeSkillsDir this creates the folder and its parents with mode 0755, so only
// the writing paths call it; previewLinks uses the check alone.
core::Result<std::string> SyncLinks::prepareUserScopeSkillsDir() const {
  auto dir = checkUserScopeSkillsDir();
  if (!dir) return dir;
  if (auto st = platform::mkdirAll(*dir, 0755); !st)
    return core::fail(core::errorf("failed to create personal skills directory {}: {}", *dir, st.error()));
  return dir;
}

bool readAnswerLine(core::Input* in, std::string& line) {
  if (!in) return false;
  // Cleared first, so every false return leaves the line empty.
  line.clear();
  // A last line without a line feed counts as end of input; a line longer
  // than any answer is read to its end and taken as no answer.
  auto read = core::readLine(*in, cfg::kMaxAnswerLine);
  if (!read || !read->terminated || read->tooLong) return false;
  line = std::move(read->text);
  return true;
}

bool SyncLinks::confirmLinkReplacement(const std::string& path) {
  // With no one to ask, the override setting alone decides whether a foreign entry is replaced.
  if (!interactive_) return settings_->override;
  err_->printf("Replace existing entry at {}? [y/N]", core::escapeControls(path));
  std::string line;
  if (!readAnswerLine(in_, line)) return false;
  // Only "y" or "yes" in any letter case, after trimming, means yes; an empty line or anything
  // else keeps the [y/N] default of no.
  std::string answer = core::toLowerAscii(core::trimSpace(line));
  return answer == "y" || answer == "yes";
}

// When pruned is set, the preview has already planned removal of the entry there, so it is treated
// as absent and Create is chosen without reading the disk.
LinkDecision SyncLinks::decideLink(const std::string& dir, const std::string& name, bool pruned) const {
  LinkDecision d;
  d.target = platform::joinPath(settings_->destDir, name);
  d.link = platform::joinPath(dir, name);
  if (pruned) {
    d.action = LinkDecision::Action::Create;
    return d;
  }
  // An empty target is taken as an existing entry that is not a link, such as a file or folder.
  auto current = platform::readLinkTarget(d.link);
  if (!current) {
    if (core::isNotExist(current.error())) {
      d.action = LinkDecision::Action::Create;
    } else {
      d.action = LinkDecision::Action::Fail;
      d.err = current.error();
    }
    return d;
  }
  // Kept only when the existing link already leads to the content entry; sameLinkPath compares the
  // paths rather than the raw strings.
  if (!current->empty() && platform::sameLinkPath(*current, d.target)) {
    d.action = LinkDecision::Action::Keep;
    return d;
  }
  // A link elsewhere, a file or a folder all become Replace; wasLink tells the caller whether
  // removing a single file is enough.
  d.action = LinkDecision::Action::Replace;
  d.wasLink = !current->empty();
  return d;
}

// Remove needs a link whose target's parent folder is the content folder and a `gone` that reports
// the target missing: link "a" -> destDir/a with destDir/a deleted gives Remove, while a link to
// another folder is Leave whatever its state. The real run passes a stat check as `gone`, the
// preview a check against planned names.
PruneAction SyncLinks::decidePrune(const std::string& dir, const std::string& name,
                                   const std::function<core::Result<bool>(const std::string& target)>& gone,
                                   std::optional<core::Error>& err) const {
  auto current = platform::readLinkTarget(platform::joinPath(dir, name));
  if (!current) {
    if (core::isNotExist(current.error())) return PruneAction::Leave;
    err = current.error();
    return PruneAction::Fail;
  }
  if (current->empty() || !platform::sameLinkPath(platform::dirName(*current), settings_->destDir))
    return PruneAction::Leave;
  auto isGone = gone(*current);
  if (!isGone) {
    err = isGone.error();
    return PruneAction::Fail;
  }
  return *isGone ? PruneAction::Remove : PruneAction::Leave;
}

std::pair<std::string, std::optional<core::Error>> SyncLinks::reconcileSymlink(const std::string& linkDir,
                                                                               const std::string& name) {
  // The real run has already pruned on disk, so the entry is read as it is now.
  const LinkDecision d = decideLink(linkDir, name, false);
  // Covers both Create and replacing a non-link entry; only a link replaced by a link reports
  // "Relinked".
  std::string status = "Linked";
  switch (d.action) {
    case LinkDecision::Action::Fail:
      return {"", d.err};
    case LinkDecision::Action::Keep:
      return {"Unchanged", std::nullopt};
    case LinkDecision::Action::Replace:
      if (!confirmLinkReplacement(d.link)) {
        err_->printf("Skipped link {}: an existing entry was left untouched", core::escapeControls(d.link));
        // A declined replacement is reported as a status, not as an error.
        return {"Skipped", std::nullopt};
      }
      if (d.wasLink) {
        if (auto st = platform::removeFile(d.link); !st) return {"", st.error()};
        status = "Relinked";
      } else {
        // removeAll deletes links met inside as links, never following them.
        if (auto st = platform::removeAll(d.link); !st) return {"", st.error()};
      }
      break;
    case LinkDecision::Action::Create:
      break;
  }
  // The old entry is already gone when this fails; the status is returned but makeLinkOutcome
  // turns it into "Failed" because an error is present.
  if (auto st = platform::createLink(d.target, d.link); !st) return {status, st.error()};
  return {status, std::nullopt};
}

// Only a failure to prepare the folder fails the call; a failing name is recorded in its outcome
// and the loop goes on.
core::Result<std::vector<LinkOutcome>> SyncLinks::reconcileSymlinks(const std::vector<std::string>& names) {
  auto dir = prepareUserScopeSkillsDir();
  if (!dir) return core::fail(dir.error());
  std::vector<LinkOutcome> out;
  for (const std::string& name : names) {
    auto [status, err] = reconcileSymlink(*dir, name);
    out.push_back(makeLinkOutcome(name, status, err));
  }
  return out;
}

core::Result<std::vector<LinkOutcome>> SyncLinks::pruneDanglingLinks() {
  auto dir = prepareUserScopeSkillsDir();
  if (!dir) return core::fail(dir.error());
  auto names = platform::listDir(*dir);
  if (!names) return core::fail(core::errorf("failed to list personal skills directory {}: {}", *dir, names.error()));
  // A link is dangling when what it leads to is missing now.
  auto gone = [](const std::string& target) -> core::Result<bool> {
    auto info = platform::statPath(target);
    // Any successful stat means the target is still there; an error other than not-exist becomes a
    // Fail outcome for that name.
    if (info) return false;
    if (core::isNotExist(info.error())) return true;
    return core::fail(info.error());
  };
  std::vector<LinkOutcome> out;
  // Entries left alone produce no outcome; only removals and failures are reported.
  for (const std::string& name : *names) {
    std::optional<core::Error> err;
    switch (decidePrune(*dir, name, gone, err)) {
      case PruneAction::Leave:
        break;
      case PruneAction::Fail:
        out.push_back(makeLinkOutcome(name, "", err));
        break;
      case PruneAction::Remove:
        if (auto st = platform::removeFile(platform::joinPath(*dir, name)); !st)
          out.push_back(makeLinkOutcome(name, "", st.error()));
        else
          out.push_back(makeLinkOutcome(name, "Removed", std::nullopt));
        break;
    }
  }
  return out;
}

// Fills `lines` with what would be done and returns the statuses a real run would report, joining
// their errors into err. A missing personal folder is not an error here, since the real run would
// create it.
std::vector<LinkOutcome> SyncLinks::previewLinks(const std::vector<std::string>& names, std::vector<std::string>& lines,
                                                 std::optional<core::Error>& err) const {
  std::vector<LinkOutcome> out;
  auto dir = checkUserScopeSkillsDir();
  if (!dir) {
    err = dir.error();
    return out;
  }
  std::set<std::string> after(names.begin(), names.end());
  // The manifest file will be in the content folder after the run, so a link of ours to it is not
  // reported as pruned.
  after.insert(std::string(kManifestFileName));

  // Pruning: links of ours whose target will not be there after the run.
  std::set<std::string> pruned;
  auto listed = platform::listDir(*dir);
  std::vector<std::optional<core::Error>> errs;
  if (!listed && !core::isNotExist(listed.error())) {
    errs.push_back(core::errorf("failed to list personal skills directory {}: {}", *dir, listed.error()));
  } else if (listed) {
    // Judged by the target's base name alone: a link to destDir/old with "old" not among the names
    // counts as Remove even if destDir/old exists now.
    auto gone = [&after](const std::string& target) -> core::Result<bool> {
      return !after.contains(platform::baseName(target));
    };
    for (const std::string& name : *listed) {
      std::optional<core::Error> failed;
      switch (decidePrune(*dir, name, gone, failed)) {
        case PruneAction::Leave:
          break;
        case PruneAction::Fail:
          out.push_back(makeLinkOutcome(name, "", failed));
          break;
        case PruneAction::Remove:
          pruned.insert(name);
          out.push_back(makeLinkOutcome(name, "Removed", std::nullopt));
          break;
      }
    }
  }

  for (const std::string& name : names) {
    // A name whose entry is planned for pruning is previewed as Create, since the real run prunes
    // before linking.
    const LinkDecision d = decideLink(*dir, name, pruned.contains(name));
    switch (d.action) {
      case LinkDecision::Action::Fail:
        out.push_back(makeLinkOutcome(name, "", d.err));
        break;
      case LinkDecision::Action::Create:
        lines.push_back(fmt::format("would link {} -> {}", core::quote(d.link), core::quote(d.target)));
        out.push_back(makeLinkOutcome(name, "Linked", std::nullopt));
        break;
      case LinkDecision::Action::Keep:
        out.push_back(makeLinkOutcome(name, "Unchanged", std::nullopt));
        break;
      case LinkDecision::Action::Replace:
        // Mirrors confirmLinkReplacement without a terminal: with no override, the entry would be
        // skipped.
        if (!interactive_ && !settings_->override) {
          out.push_back(makeLinkOutcome(name, "Skipped", std::nullopt));
          break;
        }
        // An interactive run cannot know the answer yet, so the line says it would ask, and the
        // status assumes yes.
        lines.push_back(fmt::format("would {} {} with a link -> {}", interactive_ ? "ask before replacing" : "replace",
                                    core::quote(d.link), core::quote(d.target)));
        out.push_back(makeLinkOutcome(name, d.wasLink ? "Relinked" : "Linked", std::nullopt));
        break;
    }
  }
  // A listing failure comes first, then each outcome's error in outcome order.
  for (const LinkOutcome& l : out) errs.push_back(l.err);
  err = core::join(errs);
  return out;
}

// Pruning runs first, so a name whose dangling link it removes is then linked afresh. The
// sync-skills entry is always linked, ahead of the synced names. A failure of one step does not
// stop the other; outcomes are appended to `links`, pruning first.
std::optional<core::Error> SyncLinks::linkSynced(const std::vector<Metadata>& synced, std::vector<LinkOutcome>& links) {
  auto pruned = pruneDanglingLinks();
  std::vector<std::string> names{std::string(kSyncSkillsName)};
  for (const Metadata& m : synced) names.push_back(m.name);
  auto reconciled = reconcileSymlinks(names);
  std::vector<std::optional<core::Error>> errs;
  // Whole-step failures come ahead of the per-name errors in the joined result.
  errs.push_back(reconciled ? std::nullopt : std::optional<core::Error>(reconciled.error()));
  errs.push_back(pruned ? std::nullopt : std::optional<core::Error>(pruned.error()));
  if (pruned) links.insert(links.end(), pruned->begin(), pruned->end());
  if (reconciled) links.insert(links.end(), reconciled->begin(), reconciled->end());
  for (const LinkOutcome& l : links) errs.push_back(l.err);
  return core::join(errs);
}

}  // namespace vr::skills
