// The run of `skills sync`: token, client, lock, consent, plugin and wrapper
// files, clean-up, listing, plan, delete / stage / commit / create, manifest,
// links, summary, and the joined per-skill and per-link errors.
#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "auth/resolver.hpp"
#include "core/strings.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "platform/path.hpp"
#include "platform/signals.hpp"
#include "skills/agents.hpp"
#include "skills/client.hpp"
#include "skills/plan.hpp"
#include "skills/plugin.hpp"
#include "skills/progress.hpp"
#include "skills/setup.hpp"
#include "skills/stage.hpp"
#include "skills/summary.hpp"
#include "skills/sync.hpp"
#include "skills/trash.hpp"

namespace vr::skills {

namespace {

// Runs `fn` when the scope ends, whatever the way out.
class Deferred {
 public:
  explicit Deferred(std::function<void()> fn) : fn_(std::move(fn)) {}
  ~Deferred() {
    if (fn_) fn_();
  }
  Deferred(const Deferred&) = delete;
  Deferred& operator=(const Deferred&) = delete;

 private:
  std::function<void()> fn_;
};

std::optional<core::Error> joinOutcomes(const std::vector<SyncOutcome>& outcomes) {
  std::vector<std::optional<core::Error>> errs;
  errs.reserve(outcomes.size());
  for (const SyncOutcome& o : outcomes) errs.push_back(o.err);
  return core::join(errs);
}

// The first listed skill whose name is unsafe or reserved, as an error.
std::optional<core::Error> checkListedNames(const std::vector<Metadata>& listed) {
  for (const Metadata& m : listed)
    if (auto bad = checkListedName(m)) return bad;
  return std::nullopt;
}

// The one line of a run stopped by SIGINT or SIGTERM. `touched`: the run had
// begun to write (sync root, plugin and wrapper files, clean-up); `changed`:
// skill folders it had added, replaced or removed for good. The manifest is
// only written by a run that gets through, so the next run redoes them.
core::Error interruption(bool touched, size_t changed) {
  if (!touched) return core::wrapf(platform::kErrInterrupted, "interrupted: nothing was changed");
  if (changed == 0)
    return core::wrapf(platform::kErrInterrupted, "interrupted: no skill was changed; run the sync again to finish");
  return core::wrapf(platform::kErrInterrupted,
                     "interrupted: {} {} changed before the interruption; run the sync again to finish", changed,
                     changed == 1 ? "skill was" : "skills were");
}

// Hands the memory of `v` back to the allocator at once: the run is done with
// its largest lists long before it ends, and the summary then reuses their
// pages instead of touching new ones.
template <class T>
void freeNow(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

size_t changedCount(const std::vector<SyncOutcome>& outcomes) {
  return static_cast<size_t>(
      std::count_if(outcomes.begin(), outcomes.end(), [](const SyncOutcome& o) { return !o.err && o.changed; }));
}

// Step 19 of the run: stageOne for every existing skill. A skill found
// current when the fetches were planned (`current`, in plan order) is left
// alone without another look, unless a delete of this run removed a folder of
// its name since; the others go through the fetch-and-write pipeline.
std::vector<SyncOutcome> stageExisting(const Stager& stager, const SyncPlan& plan, const std::vector<bool>& current) {
  std::unordered_set<std::string_view> deleted;
  for (const SyncSpec& d : plan.deletes) deleted.insert(d.localName.str());
  std::vector<SyncOutcome> outcomes(plan.existing.size());
  std::vector<SyncSpec> toStage;
  std::vector<size_t> at;  // index in plan.existing of each of toStage
  for (size_t i = 0; i < plan.existing.size(); ++i) {
    const SyncSpec& s = plan.existing[i];
    bool stillCurrent =
        i < current.size() && current[i] && (!deleted.contains(s.localName.str()) || stager.isCurrent(s));
    if (stillCurrent) {
      outcomes[i] =
          SyncOutcome{std::nullopt, Metadata{.id = s.id, .name = s.remoteName, .version = s.remoteVersion}, false};
    } else {
      toStage.push_back(s);
      at.push_back(i);
    }
  }
  std::vector<SyncOutcome> staged = pipelinedFanOut(
      toStage, [&stager](const SyncSpec& s) { return stager.fetchForStage(s); },
      [&stager](const SyncSpec& s, const Content& c) { return stager.writeStaged(s, c); });
  for (size_t k = 0; k < staged.size(); ++k) outcomes[at[k]] = std::move(staged[k]);
  return outcomes;
}

// The records of every skill the run leaves in place: existing ones first,
// then the new ones, each in plan order.
std::vector<Metadata> syncedSkills(const SyncCommand::PlanOutcomes& outcomes) {
  std::vector<Metadata> synced;
  synced.reserve(outcomes.existing.size() + outcomes.creates.size());
  for (const auto* list : {&outcomes.existing, &outcomes.creates})
    for (const SyncOutcome& o : *list)
      if (!o.err) synced.push_back(o.meta);
  return synced;
}

}  // namespace

core::Status SyncCommand::afterApply() {
  auto resolved =
      resolveSyncSettings(settings.userHomeDir, projectPath, modeFlag, interactive, configLoadFunc, isTerminal);
  if (!resolved) return core::fail(resolved.error());
  settings = std::move(*resolved);
  // With --json standard output holds the document alone: the resolver's
  // messages go to standard error. A dry run stores no refreshed token. The
  // HTTP client is asked for only now that nothing can fail any more.
  if (httpClient) http = &httpClient();
  tp = newTokenProvider(TokenProviderSettings{settings.authBaseUrl, auth::kDefaultScopes, settings.registryDir,
                                              settings.fileOnly, json ? stderrLogger : logger, !dryRun, http, clock});
  return {};
}

SyncLinks SyncCommand::personalLinks() const { return SyncLinks(settings, interactive, *stderrLogger, stdinStream); }

ManifestReadWriter SyncCommand::manifestFile() const {
  return ManifestReadWriter{platform::joinPath(settings.syncRoot, std::string(kManifestFileName))};
}

core::Status SyncCommand::checkLinkFolder() const {
  if (!settings.personalScope) return {};
  if (auto dir = personalLinks().checkUserScopeSkillsDir(); !dir) return core::fail(dir.error());
  return {};
}

core::Result<Client> SyncCommand::openClient() {
  auto token = tp->getAccessToken();
  if (!token) return core::fail(core::errorf("failed to get Registry access token: {}", token.error()));
  if (!http) return core::fail(core::Error(net::kNoHttpClient));
  return makeClient(gatewayUrl(settings.baseUrl), *token, *http);
}

core::Result<bool> SyncCommand::settleFirstTime(bool newRoot, bool write) {
  if (!agentTarget(settings.mode).plugin) return newRoot || !manifestFile().exists();
  auto bytes = renderPluginManifest(settings.baseUrl);
  if (!bytes) return core::fail(bytes.error());
  if (!write) {
    auto plugin = pluginManifestState(settings.syncRoot, *bytes);
    if (!plugin) return core::fail(plugin.error());
    return plugin->created;
  }
  auto reconciled = reconcilePluginManifest(settings.syncRoot, *bytes);
  if (!reconciled) return core::fail(reconciled.error());
  if (reconciled->changed)
    stderrLogger->printf(
        "Registry MCP connection delivered in {}. Reload the plugin or start a new Claude Code session, then use "
        "/mcp to complete MCP OAuth if prompted; CLI login does not authenticate this connection.",
        core::escapeControls(settings.syncRoot));
  return reconciled->created;
}

std::vector<Metadata> SyncCommand::recordedSkills(ManifestV1& manifest) {
  std::vector<Metadata> recorded;
  recorded.reserve(manifest.skills.size());
  for (ManifestSkill& s : manifest.skills)
    recorded.push_back(Metadata{std::move(s.id), std::move(s.name), s.version, 0, false});
  freeNow(manifest.skills);
  return recorded;
}

bool SyncCommand::wrapperIsForeign(RunRecord& record) const {
  const std::string name(kSyncSkillsName);
  const std::string dir = platform::joinPath(settings.destDir, name);
  auto info = platform::lstatPath(dir);
  return info && !info->isSymlink && !record.proven(name) &&
         !holdsOnly(dir, "SKILL.md", syncSkillsWrapperText(settings.mode));
}

core::Status SyncCommand::listSkills(const Client& registry, const std::vector<Metadata>& recorded, RunPlan& plan) {
  auto listed = registry.listSkills();
  if (!listed) return core::fail(listed.error());
  if (auto bad = checkListedNames(*listed)) return core::fail(*bad);
  plan.part = partitionSkippableSkills(std::move(*listed), settings.skipIds);
  if (!plan.part.unmatched.empty())
    report.warn(
        fmt::format("local.skills.skip_ids lists {} id(s) that don't match any skill currently available to you "
                    "(check for a typo, revoked access, or a skill Name pasted where an Id belongs): {}",
                    plan.part.unmatched.size(), core::joinStrings(plan.part.unmatched, ", ")));
  plan.skills = getSyncSpecs(recorded, plan.part.kept);
  return {};
}

void SyncCommand::judgeSkills(RunPlan& plan, RunRecord& record) {
  // Whether each existing skill is current, in plan order, from what the
  // clean-up's listing of the skills folder says each entry is (a folder, a
  // link, ...): no look per skill where the file system gives the kind.
  Stager stager{settings.destDir, "", nullptr};
  stager.record = &record;
  plan.current.clear();
  plan.current.reserve(plan.skills.existing.size());
  auto listedKind = [&plan](const std::string& name) -> std::optional<platform::EntryKind> {
    auto kind = plan.listedKinds.find(name);
    if (kind == plan.listedKinds.end()) return std::nullopt;
    return kind->second;
  };
  plan.fetches = plannedFetches(plan.skills.existing, plan.skills.creates, [&](const SyncSpec& s) {
    plan.current.push_back(stager.isCurrentAs(s, listedKind(s.localName)));
    return plan.current.back();
  });
  warnAboutPlannedSkills(plan.part.kept, plan.fetches);
}

core::Status SyncCommand::syncOnce() {
  // SIGINT and SIGTERM stop the run between its steps (and abandon requests in
  // flight); the guards below still remove the scratch folder and release the
  // lock. Declared first, so the default actions come back last.
  platform::InterruptScope interruptScope;
  platform::keepFreedMemory();  // the run builds and drops buffers that grow with the skills
  RunCounts counts;

  // 1. The link folder must not be the content folder.
  if (auto st = checkLinkFolder(); !st) return st;

  // 2-3. Token and client.
  auto client = openClient();
  if (platform::interrupted()) return core::fail(interruption(counts.touched, counts.changed));
  if (!client) return core::fail(client.error());

  // 4. The lock, held by the guard to the end of the run.
  SyncGuard guard(settings);
  if (auto st = guard.lock(); !st) return st;

  // 5-8. Consent, sync root, plugin manifest.
  RunPlan plan;
  auto root = prepareSyncRoot(guard, counts);
  if (!root) return core::fail(root.error());
  plan.firstTime = root->firstTime;

  // 9-12. Skills folder, recorded state, wrapper skill, clean-up. Entries
  // not proven ours that the run moves to the trash are reported once, at
  // the end of the plan's steps or on the way out.
  SyncRunState state;
  Deferred reportTrash([this, &state] { reportUnprovenTrash(state); });
  auto recorded = readRecordedState(std::move(root->manifest), guard, state, plan);
  if (!recorded) return core::fail(recorded.error());

  // 13-16. List, check names, partition, plan.
  if (platform::interrupted()) return core::fail(interruption(counts.touched, counts.changed));
  auto listed = listSkills(*client, recorded->skills, plan);
  if (platform::interrupted()) return core::fail(interruption(counts.touched, counts.changed));
  if (!listed) return listed;
  freeNow(recorded->skills);  // the plan holds what it needs
  judgeSkills(plan, state.record);
  freeNow(plan.part.kept);

  // 17-20. Deletes, updates, new skills.
  auto outcomes = applyPlan(*client, plan, guard, state, counts);
  if (!outcomes) return core::fail(outcomes.error());

  // 21-24. Manifest, links, summary, result.
  return finishRun(plan, *outcomes, recorded->wrapperVersion, guard, state, counts);
}

core::Result<SyncCommand::PreparedRoot> SyncCommand::prepareSyncRoot(SyncGuard& guard, RunCounts& counts) {
  // No folder of the sync is reached through a link it did not make.
  if (auto st = guard.checkOwnFolders(); !st) return core::fail(st.error());
  auto rootBefore = platform::statPath(settings.syncRoot);
  bool newRoot = !rootBefore && core::isNotExist(rootBefore.error());
  auto consent = guard.ensureSyncRootConsent(isTerminal && isTerminal(), *stderrLogger, stdinStream);
  if (platform::interrupted()) return core::fail(interruption(counts.touched, counts.changed));
  if (!consent) return core::fail(consent.error());
  counts.touched = true;
  pruneTrash(platform::joinPath(settings.registryDir, std::string(kTrashFolderName)), TrashClock::now());

  // 7. The sync root. A root this run creates is ours from the start: it
  // appears with the marker manifest already inside, so that a run killed at
  // any moment does not leave a folder that the next run would take for a
  // foreign one and refuse without a terminal. The wrapper skill is written
  // further on in this run (a new root has none), so its current version is
  // recorded with the mark.
  if (newRoot) {
    if (auto st = createMarkedRoot(); !st) return core::fail(st.error());
  } else if (auto st = platform::mkdirAll(settings.syncRoot, 0755); !st) {
    return core::fail(core::errorf("failed to create sync root at {}: {}", settings.syncRoot, st.error()));
  }

  // 8. Plugin manifest (targets whose root is a plugin) and the first-time flag.
  auto firstTime = settleFirstTime(newRoot, true);
  if (!firstTime) return core::fail(firstTime.error());
  return PreparedRoot{*firstTime, std::move(*consent)};
}

core::Result<SyncCommand::RecordedState> SyncCommand::readRecordedState(std::optional<ManifestV1> read,
                                                                        SyncGuard& guard, SyncRunState& state,
                                                                        RunPlan& plan) {
  if (auto st = guaranteeDestDir(); !st) return core::fail(st.error());
  if (auto st = guard.pinOwnFolders(); !st) return core::fail(st.error());
  // What the syncs on this machine wrote here, and the one trash folder of
  // this run for whatever must go and is not proven theirs.
  state.record.load(recordPaths(settings.registryDir, settings.syncRoot), settings.destDir);
  state.trash.emplace(platform::joinPath(settings.registryDir, std::string(kTrashFolderName)),
                      std::string(cfg::modeText(settings.mode)), settings.personalScope ? "personal" : "project",
                      TrashClock::now());
  state.record.setTrash(&*state.trash);
  // The manifest consent read (the run holds the lock), else (a root this
  // run created) the marker read now.
  auto manifest = read ? core::Result<ManifestV1>(std::move(*read)) : manifestFile().readManifest();
  if (!manifest) return core::fail(manifest.error());
  RecordedState recorded;
  recorded.skills = recordedSkills(*manifest);
  // Folders a killed run moved into place before it could record them.
  takeJournalled(recorded.skills, state.record.journalSkills());
  if (auto st = guard.recheckOwnFolders(); !st) return core::fail(st.error());
  // The wrapper is left alone only when it is proven to be the current one
  // that a sync here wrote; otherwise it is written again, and a folder that
  // holds anything else first goes to the trash.
  const std::string name(kSyncSkillsName);
  if (state.record.current(name, "", kSyncSkillsWrapperVersion)) {
    recorded.wrapperVersion = kSyncSkillsWrapperVersion;
  } else {
    if (wrapperIsForeign(state.record)) {
      // The notice of an outdated wrapper still comes first, as when it is
      // rewritten in place.
      const std::string file = platform::joinPath(settings.destDir, name, "SKILL.md");
      const int recordedVersion = static_cast<int>(manifest->syncSkillsVersion);
      if (auto fi = platform::lstatPath(file); fi && fi->isRegular && recordedVersion != kSyncSkillsWrapperVersion)
        stderrLogger->print(wrapperOutdatedNotice(file, recordedVersion));
      if (auto st = state.record.remove(name); !st)
        return core::fail(core::errorf("failed to clean up the skills folder before syncing: {}", st.error()));
    }
    auto wrapperVersion = reconcileSyncSkillsWrapper(settings.destDir, static_cast<int>(manifest->syncSkillsVersion),
                                                     settings.mode, *stderrLogger);
    if (!wrapperVersion) return core::fail(wrapperVersion.error());
    recorded.wrapperVersion = *wrapperVersion;
    state.record.captureWritten(name, "", recorded.wrapperVersion);
  }
  if (auto st = guard.recheckOwnFolders(); !st) return core::fail(st.error());
  auto cleanup = planCleanup(recorded.skills, state.record);
  if (!cleanup)
    return core::fail(core::errorf("failed to clean up the skills folder before syncing: {}", cleanup.error()));
  plan.cleanup = std::move(cleanup->removals);
  plan.listedKinds = std::move(cleanup->listedKinds);
  if (auto st = carryOutCleanup(plan.cleanup, state); !st)
    return core::fail(core::errorf("failed to clean up the skills folder before syncing: {}", st.error()));
  return recorded;
}

void SyncCommand::reportUnprovenTrash(const SyncRunState& state) {
  if (!state.trash) return;
  report.unprovenTrash(state.record.trashed(), settings.destDir, state.trash->folder());
}

core::Result<SyncCommand::PlanOutcomes> SyncCommand::applyPlan(const Client& registry, RunPlan& run, SyncGuard& guard,
                                                               SyncRunState& state, RunCounts& counts) {
  const SyncPlan& plan = run.skills;
  // 17. Deletes. Once interrupted, no further content is fetched: the jobs
  // still waiting end at once with an error. Each answer that arrives moves
  // the progress line on; its content is decoded by the writer (the fetching
  // threads go straight on to their next request) and checked there for what
  // the agents take.
  DescriptionCheck descriptions;
  std::optional<FetchProgress> progress;
  Stager stager{settings.destDir, "", [&registry, &progress](const std::string& id) -> core::Result<PendingContent> {
                  if (platform::interrupted()) return core::fail(core::Error(platform::kErrInterrupted));
                  auto answer = registry.fetchSkillContent(id);
                  if (progress) progress->tick();
                  if (!answer) return core::fail(answer.error());
                  return PendingContent(std::move(*answer));
                }};
  stager.record = &state.record;
  stager.descriptions = &descriptions;
  progress.emplace(stderrLogger->stream(), stderrIsTerminal && stderrIsTerminal(), run.fetches.size());
  freeNow(run.fetches);
  if (auto st = guard.recheckOwnFolders(); !st) return core::fail(st.error());
  if (auto st = stager.deleteMany(plan.deletes); !st)
    return core::fail(core::errorf("failed to delete skills no longer in the desired local state: {}", st.error()));
  counts.changed += plan.deletes.size();
  if (platform::interrupted()) return core::fail(interruption(counts.touched, counts.changed));

  // 18. Scratch folder, removed on the way out of these steps.
  auto scratch = platform::createTempDir(settings.destDir, ".velmor-registry-sync-*");
  if (!scratch)
    return core::fail(
        core::errorf("failed to create scratch directory for staging updated skills: {}", scratch.error()));
  const std::string tempDir = *scratch;
  stager.tempDir = tempDir;
  Deferred removeScratch([&guard, &tempDir] {
    if (guard.recheckOwnFolders()) (void)platform::removeAll(tempDir);
  });

  // 19. Existing skills: stage what changed, then move it into place.
  PlanOutcomes outcomes;
  if (auto st = guard.recheckOwnFolders(); !st) return core::fail(st.error());
  outcomes.existing = stageExisting(stager, plan, run.current);
  if (auto st = guard.recheckOwnFolders(); !st) return core::fail(st.error());
  // Committed even when interrupted: a staged skill's old folder is gone already.
  if (auto st = stager.commitStaged(outcomes.existing); !st)
    return core::fail(core::errorf("failed to finalize updated skills: {}", st.error()));
  counts.changed += changedCount(outcomes.existing);
  if (platform::interrupted()) return core::fail(interruption(counts.touched, counts.changed));

  // 20. New skills.
  if (auto st = guard.recheckOwnFolders(); !st) return core::fail(st.error());
  outcomes.creates = pipelinedFanOut(
      plan.creates, [&stager](const SyncSpec& s) { return stager.fetchForCreate(s); },
      [&stager](const SyncSpec& s, const Content& c) { return stager.writeCreated(s, c); });
  counts.changed += changedCount(outcomes.creates);
  progress->clear();
  reportUnprovenTrash(state);
  if (platform::interrupted()) return core::fail(interruption(counts.touched, counts.changed));
  warnAboutDescriptions(descriptions, outcomes.existing, outcomes.creates);
  return outcomes;
}

core::Status SyncCommand::finishRun(RunPlan& run, PlanOutcomes& outcomes, int wrapperVersion, SyncGuard& guard,
                                    SyncRunState& state, const RunCounts& counts) {
  // 21. Record what stands.
  std::vector<Metadata> synced = syncedSkills(outcomes);
  if (auto st = guard.recheckOwnFolders(); !st) return st;
  if (auto st = manifestFile().writeManifest(synced, wrapperVersion); !st)
    return core::fail(core::errorf("failed to write manifest file after syncing: {}", st.error()));
  // And what this run proved or wrote, outside the project. Without it the
  // next run takes every skill here for a stranger's: it writes them again.
  {
    std::vector<Metadata> recordedNow = synced;
    recordedNow.push_back(Metadata{.id = "", .name = std::string(kSyncSkillsName), .version = wrapperVersion});
    if (auto st = state.record.write(recordedNow); !st)
      report.warn(fmt::format("failed to record what this sync wrote ({}); the next sync writes every skill again",
                              st.error().message()));
  }

  // 22. Personal-scope links.
  std::vector<LinkOutcome> links;
  std::optional<core::Error> linkErr;
  if (settings.personalScope) linkErr = personalLinks().linkSynced(synced, links);
  if (platform::interrupted()) return core::fail(interruption(counts.touched, counts.changed));
  freeNow(synced);

  // 23. Summary (it takes the plan and the outcomes over: the result is
  // joined first).
  std::optional<core::Error> err =
      core::join({joinOutcomes(outcomes.existing), joinOutcomes(outcomes.creates), linkErr});
  SyncPlan& plan = run.skills;
  report.summarize(SummaryInput{run.firstTime, std::move(plan.creates), std::move(outcomes.creates),
                                std::move(plan.existing), std::move(outcomes.existing), std::move(plan.deletes),
                                std::move(run.part.skipped), std::move(links)},
                   summaryTarget());

  // 24. The joined result.
  if (err) return core::fail(*err);
  return {};
}

}  // namespace vr::skills
