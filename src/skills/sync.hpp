// `skills sync [project-path] [--mode M] [-i]`: mirrors the skills the user may
// read from the Registry into the folder one agent product reads skills from.
//
// The command is in parts:
// - commands::SyncCommandRecord (commands/sync_command.hpp): the Env, and the
//   names the parser binds the flags to; the flags themselves are stored in the run.
// - SyncSettings (skills/setup.hpp): what afterApply resolves once from the
//   flags, the configuration and the home folder (mode, scope, folders, base URLs).
// - SyncRunState: what one run or dry run builds as it goes (record, trash),
//   handed to the steps that use it.
// - SyncReport: what it reports (warnings, removals, summary; the table and
//   the JSON), report.cpp.
// - RunPlan: what the run does, made by the steps the run and the dry run
//   share; the run carries it out, the dry run prints it.
// - SyncGuard: the lock, consent and own-folder checks of the sync root
//   (safety.cpp).
// - SyncLinks: the personal-scope links (links.cpp).
// SyncCommand holds the settings and the report with the flags and the
// collaborators the record takes from the Env. The run lives in run.cpp, the
// dry run in preview.cpp; each step takes what it needs as arguments.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "auth/clock.hpp"
#include "auth/token_provider.hpp"
#include "cfg/config.hpp"
#include "core/input.hpp"
#include "core/logger.hpp"
#include "net/base_url.hpp"
#include "net/http.hpp"
#include "platform/file.hpp"
#include "skills/client.hpp"
#include "skills/manifest.hpp"
#include "skills/plan.hpp"
#include "skills/record.hpp"
#include "skills/setup.hpp"
#include "skills/summary.hpp"
#include "skills/trash.hpp"
#include "skills/types.hpp"
#include "skills/warnings.hpp"

namespace vr::skills {

// What one run (or dry run) builds as it goes, handed to the steps that
// read or add to it.
struct SyncRunState {
  RunRecord record;            // what the syncs on this machine wrote into destDir
  std::optional<Trash> trash;  // the run's trash folder (clean-up and entries not proven ours)
};

// What the JSON document says of the command besides the run's report.
struct ReportHeader {
  cfg::SkillsMode mode = cfg::SkillsMode::Claude;
  bool personal = false;  // personal scope, or claude without a project path
  std::string syncRoot;
  bool dryRun = false;
};

// What the run reports besides its files: every warning, the entries the
// clean-up removed, the summary; the summary table, or with --json the JSON
// document (report.cpp). Warnings go to standard error as they come.
class SyncReport {
 public:
  SyncReport() = default;
  // `out`: the table (none with --json); `err`: the warnings and notices.
  SyncReport(std::shared_ptr<core::Logger> out, std::shared_ptr<core::Logger> err, bool json)
      : out_(std::move(out)), err_(std::move(err)), json_(json) {}

  std::vector<Warning> warnings;            // every warning, its text without "warning: ", in the order printed
  std::vector<std::string> removedEntries;  // paths the clean-up removed (would remove, in a dry run)
  std::optional<SummaryInput> summary;      // set once the summary is known

  // Prints "warning: <text>" on standard error and keeps the warning. Every
  // warning of the run goes through here.
  void warn(const std::string& text);
  void warn(Warning warning);
  // The summary: kept for the JSON document (taken over, not copied), and
  // printed as the table unless the report is JSON.
  void summarize(SummaryInput in, const SummaryTarget& target);
  // Once per run, when `trashed` entries that the record did not prove ours
  // went to the trash: "Moved N entries that the last sync on this machine
  // did not write from <skills folder> to <trash folder>" on standard error.
  void unprovenTrash(size_t trashed, const std::string& destDir, const std::string& trashFolder);
  // The JSON document of this run, with `result`'s error lines as "errors";
  // the rows as the table of `target` shows them.
  std::string json(const core::Status& result, const ReportHeader& header, const SummaryTarget& target) const;

 private:
  std::shared_ptr<core::Logger> out_;
  std::shared_ptr<core::Logger> err_;
  bool json_ = false;
  bool unprovenReported_ = false;
};

// An entry of the skills folder that the clean-up removes.
struct Removal {
  std::string name;
  std::string path;
  bool toTrash = false;  // not proven to be what a sync here wrote: moved to the trash, else deleted
};

// What one sync does, worked out by the same steps for the run and the dry
// run: the run carries it out, the dry run prints it. The parts are made in
// the run's order (the first-time flag once the sync root stands, the
// clean-up from the recorded state, the rest from the listing).
struct RunPlan {
  bool firstTime = false;         // no sync wrote here before
  std::vector<Removal> cleanup;   // the untracked entries of the skills folder, by name
  Partition part;                 // the listed skills kept and set aside
  SyncPlan skills;                // deletes, existing and creates
  std::vector<bool> current;      // per skills.existing: current, so left alone
  std::vector<SyncSpec> fetches;  // whose content is fetched: every existing skill not current, every create
  // What the clean-up's listing of the skills folder says each entry the
  // manifest records is (a folder, a link, ...), by name.
  std::unordered_map<std::string, platform::EntryKind> listedKinds;
};

// Reads one answer line from `in`, the one reader of the command's standard
// input, so answers typed ahead are kept for later prompts. False without an
// input, at end of input before a line feed, on a read error, or for a line
// longer than any answer (cfg::kMaxAnswerLine; it is read to its end).
bool readAnswerLine(core::Input* in, std::string& line);

// The guard of the sync root: one run per root (the cross-process lock),
// consent before taking over a folder this program did not create, and the
// folders of the sync never reached through a link it did not make (safety.cpp).
//
// Below the project path everything comes with the repository; in the home
// folder (personal scope, or claude with the home folder as project) the
// folders above the sync root and the root itself are the user's choice.
// checkOwnFolders (after the lock) refuses a link among the folders from
// there down to the skills folder, and a manifest that is a link;
// pinOwnFolders (once the skills folder exists) records the identity of the
// sync root and the skills folder; recheckOwnFolders (before each step that
// writes or removes) refuses when either was replaced since.
class SyncGuard {
 public:
  explicit SyncGuard(const SyncSettings& settings) : settings_(&settings) {}
  SyncGuard(const SyncGuard&) = delete;
  SyncGuard& operator=(const SyncGuard&) = delete;
  // Releases the lock if it is held.
  ~SyncGuard();

  // Takes the cross-process lock of `syncRoot`; gives its release function.
  static core::Result<std::function<core::Status()>> acquireLock(const std::string& registryDir,
                                                                 const std::string& syncRoot);
  // Takes the lock of the sync root, held until unlock or the guard's end.
  core::Status lock();
  core::Status unlock();

  // What the sync root holds as the run first looks at it: the name the
  // consent question gives it when it exists and carries no manifest of this
  // program (else nullopt), and the manifest read there (none when the root
  // is missing).
  struct RootLook {
    std::optional<std::string> foreign;
    std::optional<ManifestV1> manifest;
  };
  core::Result<RootLook> lookAtRoot() const;
  // Refuses to take over an existing sync root that carries no manifest of
  // this program, unless the user confirms on a terminal (`onTerminal`: the
  // question on `err`, the answer from `in`). Gives the manifest read, for
  // the run's recorded state (none when the root is missing).
  core::Result<std::optional<ManifestV1>> ensureSyncRootConsent(bool onTerminal, core::Logger& err,
                                                                core::Input* in) const;

  core::Status checkOwnFolders();
  core::Status pinOwnFolders();
  core::Status recheckOwnFolders();

 private:
  // Whether the sync root lies in the user's home folder.
  bool rootInHome() const;
  // The folders below the trusted part of the path, top down, ending with destDir.
  std::vector<std::string> ownFolderChain() const;
  core::Status verifyOwnFolders(bool pin, bool mustExist);

  struct FolderId {
    uint64_t dev = 0;
    uint64_t ino = 0;
    bool operator==(const FolderId&) const = default;
  };
  const SyncSettings* settings_;
  std::optional<FolderId> rootId_, destId_;
  std::function<core::Status()> release_;  // the lock's, while held
};

// What the links step does with one name of the link folder.
struct LinkDecision {
  enum class Action { Keep, Create, Replace, Fail };
  Action action = Action::Fail;
  std::string link;                // the entry in the link folder
  std::string target;              // the skill's folder it is to lead to
  bool wasLink = false;            // Replace: the entry is a link (to elsewhere), not a file or folder
  std::optional<core::Error> err;  // Fail: why the entry could not be read
};
// What the pruning of dangling links does with one entry of the link folder.
enum class PruneAction { Leave, Remove, Fail };

// The personal-scope links (links.cpp): the agent's personal skills folder
// (the link folder) gets one link per skill, leading into the content folder
// (destDir). Only links into the content folder are ours; anything else is
// replaced only with consent (local.skills.link.override without -i, the
// user's answer with -i: the question on `err`, the answer from `in`).
class SyncLinks {
 public:
  SyncLinks(const SyncSettings& settings, bool interactive, core::Logger& err, core::Input* in)
      : settings_(&settings), interactive_(interactive), err_(&err), in_(in) {}

  // The link folder, refused when it resolves to the content folder.
  core::Result<std::string> checkUserScopeSkillsDir() const;
  // The link folder after making sure it exists.
  core::Result<std::string> prepareUserScopeSkillsDir() const;
  // One outcome per name, in order; an error for the whole folder.
  core::Result<std::vector<LinkOutcome>> reconcileSymlinks(const std::vector<std::string>& names);
  // Removes links of ours whose target is gone; one outcome per link touched.
  core::Result<std::vector<LinkOutcome>> pruneDanglingLinks();
  // pruneDanglingLinks, then reconcileSymlinks of the wrapper and `synced`;
  // each link's outcome added to `links`; the joined error of the whole step.
  std::optional<core::Error> linkSynced(const std::vector<Metadata>& synced, std::vector<LinkOutcome>& links);
  // What pruneDanglingLinks and then reconcileSymlinks(names) would do, when
  // destDir will hold exactly `names` (and the manifest): the outcomes in the
  // same order, touching nothing. Each link that would be created or replaced
  // adds a line to `lines`; with -i a replacement is counted as agreed to.
  std::vector<LinkOutcome> previewLinks(const std::vector<std::string>& names, std::vector<std::string>& lines,
                                        std::optional<core::Error>& err) const;

  // What to do with the link folder `dir`'s entry `name`; `pruned`: the
  // pruning removes it first (so it counts as missing).
  LinkDecision decideLink(const std::string& dir, const std::string& name, bool pruned) const;
  // Whether the entry `name` of the link folder `dir` is a link of ours whose
  // target `gone` says is missing; Fail with `err` set when it cannot be told.
  PruneAction decidePrune(const std::string& dir, const std::string& name,
                          const std::function<core::Result<bool>(const std::string& target)>& gone,
                          std::optional<core::Error>& err) const;

 private:
  // Whether an existing entry at `path` may be replaced.
  bool confirmLinkReplacement(const std::string& path);
  // The status for one name and the error that made it fail, if any.
  std::pair<std::string, std::optional<core::Error>> reconcileSymlink(const std::string& linkDir,
                                                                      const std::string& name);

  const SyncSettings* settings_;
  bool interactive_;
  core::Logger* err_;
  core::Input* in_;
};

// The sync: the flags (the one copy, bound by the command record), the Env's
// collaborators, the resolved settings and the report, each a plain value.
// The steps take what the run builds (the client, the plan, the run state,
// the guard, the outcomes) as arguments and give what they make as results.
class SyncCommand {
 public:
  // The settings, resolved by afterApply (the record gives the home folder).
  SyncSettings settings;
  // What the run reports; set up by run().
  SyncReport report;

  // Command-line fields, as the parser set them through the record.
  std::string projectPath;  // as typed; empty or blank means no project
  std::string modeFlag;     // as typed; empty means the configured mode
  bool interactive = false;
  bool dryRun = false;  // --dry-run: list only, print what the run would do, write nothing
  bool json = false;    // --json: one JSON document on standard output instead of the text

  // Collaborators, filled by the command record from its Env.
  std::shared_ptr<core::Logger> logger;        // standard output: the summary
  std::shared_ptr<core::Logger> stderrLogger;  // standard error: warnings and prompts
  core::Input* stdinStream = nullptr;          // answers to the consent and link prompts
  std::function<bool()> isTerminal;            // standard input is an interactive terminal
  std::function<bool()> stderrIsTerminal;      // standard error is a terminal (the progress line)
  cfg::ConfigLoadFunc configLoadFunc;
  TokenProviderFactory newTokenProvider;    // how afterApply builds `tp`
  std::shared_ptr<auth::TokenProvider> tp;  // built by afterApply
  // The HTTP client, asked for at the end of afterApply into `http`, which
  // the Registry client and a token refresh use; none: no request can be
  // sent (the run fails before its first one).
  std::function<net::HttpClient&()> httpClient;
  net::HttpClient* http = nullptr;
  auth::Clock clock;  // a token refresh's clock; empty: the system's

  // Resolves the settings (mode, scope, folders, configuration) and builds
  // `tp`. Nothing is written and nothing is sent.
  core::Status afterApply();
  // The sync (syncOnce) or the dry run (previewSync); with --json the document
  // follows, also when the run failed after it started.
  core::Status run();

  // The sync itself (run.cpp).
  core::Status syncOnce();
  // The dry run (preview.cpp): token, listing and plan; the summary table on
  // standard output, then on standard error the untracked entries the clean-up
  // would delete and the links it would create or replace. Writes nothing and
  // takes no lock; a foreign sync root is a warning, not a question.
  core::Status previewSync();

  // The personal-scope links of this sync.
  SyncLinks personalLinks() const;
  // skill-lock.json at the sync root.
  ManifestReadWriter manifestFile() const;
  // The table's view of this sync, and the JSON document's header.
  SummaryTarget summaryTarget() const;
  ReportHeader reportHeader() const;

  // The steps the run and the dry run share, each giving its part of the plan.
  // Personal scope: the link folder must not be the content folder.
  core::Status checkLinkFolder() const;
  // The Registry client, with a token (refreshed in memory only by a dry run).
  core::Result<Client> openClient();
  // The plugin manifest of a plugin target, brought up to date (`write`) or
  // only looked at, and the first-time flag: a new plugin manifest for a
  // plugin target, else a new sync root or one without a manifest.
  core::Result<bool> settleFirstTime(bool newRoot, bool write);
  // The recorded skills of `manifest` (taken over).
  static std::vector<Metadata> recordedSkills(ManifestV1& manifest);
  // Whether the wrapper skill's folder holds what no sync here wrote (so goes
  // to the trash before the wrapper is written again).
  bool wrapperIsForeign(RunRecord& record) const;
  // Steps 13 to 16: the listing, the name checks, the partition (warning
  // about unmatched skip ids) and the plan against `recorded`: fills the
  // plan's part and skills.
  core::Status listSkills(const Client& registry, const std::vector<Metadata>& recorded, RunPlan& plan);
  // Then which existing skills are current (from the clean-up's listing of
  // the skills folder in the plan), what is fetched, and the warnings about
  // the skills to be written: fills the plan's current and fetches.
  void judgeSkills(RunPlan& plan, RunRecord& record);

  // What a run has done so far, for the message of an interruption.
  struct RunCounts {
    bool touched = false;  // past consent: the sync root may have been changed
    size_t changed = 0;    // skills deleted, updated or created
  };
  // The steps of syncOnce, in order. Under the guard's lock: the folder
  // checks, consent, the sync root and the plugin manifest; gives the
  // first-time flag and the manifest consent read.
  struct PreparedRoot {
    bool firstTime = false;
    std::optional<ManifestV1> manifest;  // none: the root was created by this run
  };
  core::Result<PreparedRoot> prepareSyncRoot(SyncGuard& guard, RunCounts& counts);
  // The skills folder, the skills `manifest` records (read now when there is
  // none), the wrapper skill (its version to record) and the clean-up of
  // untracked entries (which goes into the plan). Loads the run's record and
  // makes its trash.
  struct RecordedState {
    std::vector<Metadata> skills;
    int wrapperVersion = 0;
  };
  core::Result<RecordedState> readRecordedState(std::optional<ManifestV1> manifest, SyncGuard& guard,
                                                SyncRunState& state, RunPlan& plan);
  // Deletes, then existing skills staged and moved into place, then new
  // skills fetched through `registry`, with the warnings about what was fetched.
  struct PlanOutcomes {
    std::vector<SyncOutcome> existing;  // in plan.existing order
    std::vector<SyncOutcome> creates;   // in plan.creates order
  };
  // Drops the skills kept by the partition once warned about.
  core::Result<PlanOutcomes> applyPlan(const Client& registry, RunPlan& plan, SyncGuard& guard, SyncRunState& state,
                                       RunCounts& counts);
  // The manifest, the personal-scope links, the summary and the joined result.
  // Takes the plan and the outcomes over for the summary.
  core::Status finishRun(RunPlan& plan, PlanOutcomes& outcomes, int wrapperVersion, SyncGuard& guard,
                         SyncRunState& state, const RunCounts& counts);
  // The report's line about entries not proven ours that went to the trash.
  void reportUnprovenTrash(const SyncRunState& state);

  // --- warnings about the skills the run writes (warnings.cpp) ---

  // The specs whose content this run fetches: every create, and every
  // existing skill that is not current.
  static std::vector<SyncSpec> plannedFetches(const std::vector<SyncSpec>& existing,
                                              const std::vector<SyncSpec>& creates,
                                              const std::function<bool(const SyncSpec&)>& isCurrent);
  // The agents that read what this sync writes (readingAgents): in a
  // project, also the other agents that read its folder.
  std::vector<cfg::SkillsMode> readers() const;
  // After planning: a name outside the naming rule, per skill in `written`;
  // names that a case-insensitive file system or a reading agent makes equal
  // among `kept` and the wrapper, per group with a member in `written`; in
  // claude mode with a project path, each personal plugin of the same name,
  // which shadows the project's.
  void warnAboutPlannedSkills(const std::vector<Metadata>& kept, const std::vector<SyncSpec>& written);
  // After the jobs: a description too long for the agents, per skill written
  // (an outcome without error that changed), as noted by `check`.
  void warnAboutDescriptions(const DescriptionCheck& check, const std::vector<SyncOutcome>& existing,
                             const std::vector<SyncOutcome>& created);

  // --- the sync root and the skills folder (safety.cpp) ---

  // Creates the sync root, which does not exist yet, with the marker manifest
  // already inside: it is made as a hidden sibling and renamed into place, so
  // the root never stands without the marker, whenever the run is killed.
  // Hidden siblings left by killed runs for this root are removed first.
  core::Status createMarkedRoot() const;
  // Makes sure destDir exists as a folder.
  core::Status guaranteeDestDir() const;
  // Every entry of destDir that the recorded skills do not name, except the
  // wrapper skill and the manifest, by name: what the clean-up removes; and
  // what the listing says each recorded entry is. `record` tells which are
  // proven ours (deleted) and which go to the trash.
  struct Cleanup {
    std::vector<Removal> removals;
    std::unordered_map<std::string, platform::EntryKind> listedKinds;
  };
  core::Result<Cleanup> planCleanup(const std::vector<Metadata>& recorded, RunRecord& record) const;
  // Removes `cleanup`'s entries, those not proven ours into `state`'s trash
  // (made when there is none); adds each removed path to the report.
  core::Status carryOutCleanup(const std::vector<Removal>& cleanup, SyncRunState& state);
  // planCleanup, then carryOutCleanup.
  core::Status cleanDestDir(const std::vector<Metadata>& recorded, SyncRunState& state);
};

// The agent's personal skills folder (the link folder of its target); an
// error for a target without one.
core::Result<std::string> userScopeSkillsDir(const std::string& home, cfg::SkillsMode mode);

// An outcome: "Failed" with "skill %s link failed: %s" when `err` is set.
LinkOutcome makeLinkOutcome(const std::string& name, const std::string& status, const std::optional<core::Error>& err);

}  // namespace vr::skills
