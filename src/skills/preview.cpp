// `skills sync --dry-run`: the steps of the run that only read (set-up, token,
// listing, plan), and a prediction of the rest, without writing anything: no
// folder, file, link, manifest, lock file or stored token.
#include "core/strings.hpp"
#include "platform/file.hpp"
#include "platform/path.hpp"
#include "skills/agents.hpp"
#include "skills/plan.hpp"
#include "skills/plugin.hpp"
#include "skills/record.hpp"
#include "skills/stage.hpp"
#include "skills/sync.hpp"
#include "skills/trash.hpp"

namespace vr::skills {

core::Status SyncCommand::previewSync() {
  // 1-3. Link folder check, token (refreshed in memory only), client.
  if (auto st = checkLinkFolder(); !st) return st;
  auto client = openClient();
  if (!client) return core::fail(client.error());

  // 5-6. No lock: nothing is written, and a lock file would be a write. The
  // folder guards refuse what the run refuses; a foreign root is reported.
  SyncGuard guard(settings);
  if (auto st = guard.checkOwnFolders(); !st) return st;
  auto root = guard.lookAtRoot();
  if (!root) return core::fail(root.error());
  if (const std::optional<std::string>& foreignRoot = root->foreign; foreignRoot)
    report.warn(fmt::format(
        "{} exists but was not created by velmor-registry-cli: a sync asks on a terminal before managing it (and "
        "refuses without one), then deletes every entry in it that the sync does not track",
        *foreignRoot));
  auto rootBefore = platform::statPath(settings.syncRoot);
  const bool newRoot = !rootBefore && core::isNotExist(rootBefore.error());

  // 8. The first-time flag, as the run would decide it.
  RunPlan plan;
  auto firstTime = settleFirstTime(newRoot, false);
  if (!firstTime) return core::fail(firstTime.error());
  plan.firstTime = *firstTime;

  // 9-12. The skills folder must be a folder if it exists; the recorded
  // state; the entries the clean-up would remove.
  bool destExists = false;
  if (auto fi = platform::statPath(settings.destDir); fi) {
    if (!fi->isDir) return core::fail(core::errorf("intended skills folder {} is already a file", settings.destDir));
    destExists = true;
  } else if (!core::isNotExist(fi.error())) {
    return core::fail(core::errorf("skills folder {} already exists but cannot be queried for stat: {}",
                                   settings.destDir, fi.error()));
  }
  // The manifest the look at the root read, else (no root yet) read as the
  // run would.
  std::optional<ManifestV1>& seen = root->manifest;
  auto manifest = seen ? core::Result<ManifestV1>(std::move(*seen)) : manifestFile().readManifest();
  if (!manifest) return core::fail(manifest.error());
  std::vector<Metadata> recorded = recordedSkills(*manifest);
  // What the syncs on this machine wrote, read as the run reads it (nothing
  // is written: no state folder, record or journal).
  SyncRunState state;
  if (destExists) {
    state.record.load(recordPaths(settings.registryDir, settings.syncRoot), settings.destDir);
    takeJournalled(recorded, state.record.journalSkills());
  }
  std::vector<std::string> lines;
  auto wouldTrash = [&](const std::string& name) {
    std::string path = platform::joinPath(settings.destDir, name);
    if (auto info = platform::lstatPath(path); info && !state.record.proven(name))
      lines.push_back("would move to the trash " + core::quote(path) +
                      " (not written by the last sync on this machine)");
  };
  if (destExists) {
    if (wrapperIsForeign(state.record)) wouldTrash(std::string(kSyncSkillsName));
    auto cleanup = planCleanup(recorded, state.record);
    if (!cleanup)
      return core::fail(core::errorf("failed to clean up the skills folder before syncing: {}", cleanup.error()));
    plan.cleanup = std::move(cleanup->removals);
    plan.listedKinds = std::move(cleanup->listedKinds);
    for (const Removal& r : plan.cleanup) {
      report.removedEntries.push_back(r.path);
      // Entries of others go to the trash; leftovers of our own runs, and
      // folders a sync here wrote, are deleted.
      lines.push_back((r.toTrash ? "would move to the trash " : "would delete ") + core::quote(r.path) +
                      " (not recorded by the last sync)");
    }
  }

  // 13-16. The listing and the plan, as the run makes them.
  if (auto st = listSkills(*client, recorded, plan); !st) return st;
  judgeSkills(plan, state.record);
  const SyncPlan& skills = plan.skills;

  // 17-21. Every job is predicted to succeed; an existing skill is rewritten
  // when it is not current.
  std::vector<SyncOutcome> existingOutcomes, createOutcomes;
  std::vector<std::string> names{std::string(kSyncSkillsName)};
  // What the run would move to the trash on the way: folders it deletes or
  // rewrites that are not proven to be what a sync here wrote.
  for (const SyncSpec& s : skills.deletes)
    if (destExists && s.localName.safe()) wouldTrash(s.localName);
  for (size_t i = 0; i < skills.existing.size(); ++i) {
    const SyncSpec& s = skills.existing[i];
    const bool rewrite = !plan.current[i];
    existingOutcomes.push_back(
        SyncOutcome{std::nullopt, Metadata{.id = s.id, .name = s.remoteName, .version = s.remoteVersion}, rewrite});
    names.push_back(s.remoteName);
    if (rewrite && destExists && s.localName.safe()) wouldTrash(s.localName);
  }
  for (const SyncSpec& s : skills.creates) {
    createOutcomes.push_back(
        SyncOutcome{std::nullopt, Metadata{.id = s.id, .name = s.remoteName, .version = s.remoteVersion}, true});
    names.push_back(s.remoteName);
  }

  // 22. Links, computed without touching them.
  std::vector<LinkOutcome> links;
  std::optional<core::Error> linkErr;
  if (settings.personalScope) links = personalLinks().previewLinks(names, lines, linkErr);

  // 23. The summary, then what the run would delete and link.
  report.summarize(SummaryInput{plan.firstTime, skills.creates, createOutcomes, skills.existing, existingOutcomes,
                                skills.deletes, plan.part.skipped, links},
                   summaryTarget());
  for (const std::string& line : lines) stderrLogger->print(line);
  if (linkErr) return core::fail(*linkErr);
  return {};
}

}  // namespace vr::skills
