// Guards of the sync root: one run per root (a named lock), consent before
// taking over a folder this program did not create, a skills folder that is a
// folder, and a clean-up that leaves only what the last sync recorded.
#include <algorithm>
#include <memory_resource>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "core/strings.hpp"
#include "platform/file.hpp"
#include "platform/lock.hpp"
#include "platform/path.hpp"
#include "skills/agents.hpp"
#include "skills/plugin.hpp"
#include "skills/stage.hpp"
#include "skills/sync.hpp"
#include "skills/trash.hpp"

namespace vr::skills {

namespace {

constexpr std::string_view kProjectRootNote =
    " Note: this folder may also be managed directly by other tools (e.g. `gh skill install`) or contain skills "
    "you wrote by hand \xE2\x80\x94 anything not tracked by this CLI's own sync will be deleted on future syncs.";

// Prefix of the hidden sibling a new root is built in: ".<root name>.velmor-registry-new-".
std::string makeRootPrefix(const std::string& syncRoot) {
  return fmt::format(".{}.velmor-registry-new-", platform::baseName(syncRoot));
}

core::Error replacedWhileRunning(const std::string& path) {
  return core::errorf("refusing to use {}: it was replaced while the sync ran", path);
}

}  // namespace

bool SyncGuard::rootInHome() const {
  const SyncSettings& settings = *settings_;
  return settings.personalScope || settings.projectDir.empty() || isHomeDir(settings.projectDir, settings.userHomeDir);
}

std::vector<std::string> SyncGuard::ownFolderChain() const {
  const SyncSettings& settings = *settings_;
  const std::string& base = rootInHome() ? settings.syncRoot : settings.projectDir;
  std::vector<std::string> chain;
  for (std::string dir = settings.destDir; dir != base;) {
    chain.push_back(dir);
    std::string parent = platform::dirName(dir);
    if (parent == dir) break;  // not below base (never the case): every folder up to the top counts
    dir = parent;
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

core::Status SyncGuard::verifyOwnFolders(bool pin, bool mustExist) {
  const SyncSettings& settings = *settings_;
  for (const std::string& dir : ownFolderChain()) {
    auto info = platform::lstatPath(dir);
    if (!info) {
      if (!mustExist) break;  // this run creates it, and what lies below it
      return core::fail(core::errorf("refusing to use {}: {}", dir, info.error()));
    }
    if (info->isSymlink) return core::fail(linkRefusal(dir));
    if (!info->isDir) {
      if (!mustExist) break;  // the step that needs a folder there reports it
      return core::fail(core::errorf("refusing to use {}: it is not a folder", dir));
    }
  }
  // The manifest is read by name: never through a link.
  std::string manifest = platform::joinPath(settings.syncRoot, std::string(kManifestFileName));
  if (auto info = platform::lstatPath(manifest); info && info->isSymlink) return core::fail(linkRefusal(manifest));
  if (!mustExist) return {};

  // The root in the home folder may be the user's link; nothing below it may.
  const bool inHome = rootInHome();
  auto idOf = [](const std::string& dir, bool follow) -> core::Result<FolderId> {
    auto info = follow ? platform::statPath(dir) : platform::lstatPath(dir);
    if (!info) return core::fail(core::errorf("refusing to use {}: {}", dir, info.error()));
    if (info->isSymlink) return core::fail(linkRefusal(dir));
    if (!info->isDir) return core::fail(core::errorf("refusing to use {}: it is not a folder", dir));
    return FolderId{static_cast<uint64_t>(info->dev), static_cast<uint64_t>(info->ino)};
  };
  auto root = idOf(settings.syncRoot, inHome);
  if (!root) return core::fail(root.error());
  auto dest = idOf(settings.destDir, inHome && settings.destDir == settings.syncRoot);
  if (!dest) return core::fail(dest.error());
  if (pin) {
    rootId_ = *root;
    destId_ = *dest;
    return {};
  }
  if (rootId_ != *root) return core::fail(replacedWhileRunning(settings.syncRoot));
  if (destId_ != *dest) return core::fail(replacedWhileRunning(settings.destDir));
  return {};
}

core::Status SyncGuard::checkOwnFolders() { return verifyOwnFolders(false, false); }
core::Status SyncGuard::pinOwnFolders() { return verifyOwnFolders(true, true); }
core::Status SyncGuard::recheckOwnFolders() { return verifyOwnFolders(false, true); }

core::Status SyncCommand::createMarkedRoot() const {
  auto failCreate = [this](const core::Error& cause) {
    return core::fail(core::errorf("failed to create sync root at {}: {}", settings.syncRoot, cause));
  };
  std::string parent = platform::dirName(settings.syncRoot);
  if (auto st = platform::mkdirAll(parent, 0755); !st) return failCreate(st.error());

  // Under the root's lock, a sibling with our prefix is a leftover of a
  // killed run for this same root.
  const std::string prefix = makeRootPrefix(settings.syncRoot);
  if (auto names = platform::listDir(parent)) {
    for (const std::string& name : *names) {
      if (!name.starts_with(prefix)) continue;
      std::string path = platform::joinPath(parent, name);
      if (auto info = platform::lstatPath(path); info && info->isDir) (void)platform::removeAll(path);
    }
  }

  auto staged = platform::createTempDir(parent, prefix + "*");
  if (!staged) return failCreate(staged.error());
  struct RemoveUnlessMoved {
    std::string path;
    ~RemoveUnlessMoved() {
      if (!path.empty()) (void)platform::removeAll(path);
    }
  } guard{*staged};
  if (auto st = platform::chmodPath(*staged, 0755); !st) return failCreate(st.error());
  ManifestReadWriter marker{platform::joinPath(*staged, std::string(kManifestFileName))};
  if (auto st = marker.writeManifest({}, kSyncSkillsWrapperVersion); !st)
    return core::fail(core::errorf("failed to mark new sync root {} as managed: {}", settings.syncRoot, st.error()));
  if (auto moved = platform::renameNoReplace(*staged, settings.syncRoot); !moved) return failCreate(moved.error());
  guard.path.clear();
  return {};
}

core::Result<std::function<core::Status()>> SyncGuard::acquireLock(const std::string& registryDir,
                                                                   const std::string& syncRoot) {
  // One folder spelled two ways (a link to the project, say) is one lock:
  // the lock is named after the folder the links lead to. For a path without
  // links that is the path itself, so its lock file keeps its name.
  auto resolved = platform::resolvedPath(syncRoot);
  auto handle = platform::acquire(registryDir, "skills", resolved ? *resolved : syncRoot);
  if (!handle) {
    if (core::is(handle.error(), platform::kErrLockInUse))
      return core::fail(core::errorf(
          "a skills sync run is already in progress for {}; wait for it to finish and try again", syncRoot));
    return core::fail(core::errorf("could not acquire skills sync lock for {}: {}", syncRoot, handle.error()));
  }
  std::shared_ptr<platform::LockHandle> held(std::move(*handle));
  return std::function<core::Status()>([held] { return held->unlock(); });
}

core::Status SyncGuard::lock() {
  if (release_) return {};
  auto release = acquireLock(settings_->registryDir, settings_->syncRoot);
  if (!release) return core::fail(release.error());
  release_ = std::move(*release);
  return {};
}

core::Status SyncGuard::unlock() {
  if (!release_) return {};
  auto release = std::move(release_);
  release_ = nullptr;
  return release();
}

SyncGuard::~SyncGuard() { (void)unlock(); }

core::Result<SyncGuard::RootLook> SyncGuard::lookAtRoot() const {
  const SyncSettings& settings = *settings_;
  auto fi = platform::statPath(settings.syncRoot);
  if (!fi) {
    if (core::isNotExist(fi.error())) return RootLook{};
    return core::fail(
        core::errorf("folder {} exists but cannot be queried for stat: {}", settings.syncRoot, fi.error()));
  }
  // A root that is a link (the user's own, in the home folder) is named with
  // the folder it leads to: that is the folder the answer hands over.
  std::string shown = settings.syncRoot;
  if (auto link = platform::lstatPath(settings.syncRoot); link && link->isSymlink) {
    auto target = platform::realPath(settings.syncRoot);
    if (!target)
      return core::fail(
          core::errorf("folder {} exists but cannot be queried for stat: {}", settings.syncRoot, target.error()));
    shown = fmt::format("{} (a symbolic link to {})", settings.syncRoot, core::quote(*target));
  }
  auto manifest =
      ManifestReadWriter{platform::joinPath(settings.syncRoot, std::string(kManifestFileName))}.readManifest();
  if (!manifest) return core::fail(manifest.error());
  RootLook look;
  if (!manifest->isManagedMarker()) look.foreign = std::move(shown);
  look.manifest = std::move(*manifest);
  return look;
}

core::Result<std::optional<ManifestV1>> SyncGuard::ensureSyncRootConsent(bool onTerminal, core::Logger& err,
                                                                         core::Input* in) const {
  const SyncSettings& settings = *settings_;
  auto look = lookAtRoot();
  if (!look) return core::fail(look.error());
  const std::optional<std::string>& foreign = look->foreign;
  if (!foreign) return std::move(look->manifest);
  const std::string& shown = *foreign;

  std::string_view note =
      (agentTarget(settings.mode).sharedProjectRoot && !settings.personalScope) ? kProjectRootNote : std::string_view();
  if (onTerminal) {
    err.stream() << fmt::format("{} exists but was not created by velmor-registry-cli.{} Proceed and manage it? [y/N] ",
                                core::escapeControls(shown), note);
    err.stream().flush();
    std::string line;
    if (readAnswerLine(in, line)) {
      std::string_view rest = core::trimSpace(line);
      std::string word(rest.substr(0, rest.find_first_of(" \t\n\v\f\r")));
      std::string lower = core::toLowerAscii(word);
      if (lower == "y" || lower == "yes") return std::move(look->manifest);
    }
    return core::fail(core::errorf("aborted: {} was not confirmed as safe to manage", shown));
  }
  return core::fail(core::errorf(
      "{} exists but was not created by velmor-registry-cli (no valid skill-lock.json marker found).{} Refusing to "
      "modify it non-interactively. Re-run the same skills sync command (with the same project path and --mode) "
      "from an interactive terminal to confirm, or remove the folder manually",
      shown, note));
}

core::Status SyncCommand::guaranteeDestDir() const {
  auto fi = platform::statPath(settings.destDir);
  if (!fi) {
    if (core::isNotExist(fi.error())) {
      if (auto st = platform::mkdirAll(settings.destDir, 0755); !st)
        return core::fail(core::errorf("failed to create skills folder at {}: {}", settings.destDir, st.error()));
      return {};
    }
    return core::fail(core::errorf("skills folder {} already exists but cannot be queried for stat: {}",
                                   settings.destDir, fi.error()));
  }
  if (fi->isDir) return {};
  return core::fail(core::errorf("intended skills folder {} is already a file", settings.destDir));
}

core::Result<SyncCommand::Cleanup> SyncCommand::planCleanup(const std::vector<Metadata>& recorded,
                                                            RunRecord& record) const {
  auto entries = platform::listDirEntries(settings.destDir);
  if (!entries)
    return core::fail(
        core::errorf("failed to list contents of the skills folder at {}: {}", settings.destDir, entries.error()));
  std::pmr::monotonic_buffer_resource pool;  // the set's nodes, freed at once
  std::pmr::unordered_set<std::string_view> tracked(&pool);
  tracked.reserve(recorded.size());
  for (const Metadata& m : recorded) tracked.insert(m.name);
  // What the listing says each tracked entry is, for the run's look at the
  // existing skills; the rest is stray, sorted by name (the listing is not).
  Cleanup out;
  out.listedKinds.reserve(recorded.size());
  std::vector<std::string> stray;
  for (platform::DirEntry& e : *entries) {
    std::string& name = e.name;
    if (tracked.contains(name)) {
      out.listedKinds.emplace(std::move(name), e.kind);
      continue;
    }
    if (name.size() == kSyncSkillsName.size() && core::equalFoldAscii(name, kSyncSkillsName)) continue;
    if (name == kManifestFileName) continue;
    stray.push_back(std::move(name));
  }
  std::sort(stray.begin(), stray.end());
  // What someone else put here goes to the trash; leftovers of our own runs,
  // and folders the record proves a sync here wrote, are simply removed.
  out.removals.reserve(stray.size());
  for (std::string& name : stray) {
    const bool ours = isOwnLeftover(name) || record.proven(name);
    std::string path = platform::joinPath(settings.destDir, name);
    out.removals.push_back(Removal{std::move(name), std::move(path), !ours});
  }
  return out;
}

core::Status SyncCommand::carryOutCleanup(const std::vector<Removal>& cleanup, SyncRunState& state) {
  if (!state.trash)
    state.trash.emplace(platform::joinPath(settings.registryDir, std::string(kTrashFolderName)),
                        std::string(cfg::modeText(settings.mode)), settings.personalScope ? "personal" : "project",
                        TrashClock::now());
  const size_t before = state.trash->count();
  std::vector<core::Error> errs;
  for (const Removal& r : cleanup) {
    if (auto st = r.toTrash ? state.trash->keep(r.path) : atomicRemoveAll(r.path); !st)
      errs.push_back(st.error());
    else
      report.removedEntries.push_back(r.path);
  }
  if (const size_t kept = state.trash->count() - before; kept > 0)
    stderrLogger->printf("Moved {} {} not tracked by the sync from {} to {}", kept, kept == 1 ? "entry" : "entries",
                         core::escapeControls(settings.destDir), core::escapeControls(state.trash->folder()));
  if (auto joined = core::join(errs)) return core::fail(*joined);
  return {};
}

core::Status SyncCommand::cleanDestDir(const std::vector<Metadata>& recorded, SyncRunState& state) {
  auto cleanup = planCleanup(recorded, state.record);
  if (!cleanup) return core::fail(cleanup.error());
  return carryOutCleanup(cleanup->removals, state);
}

}  // namespace vr::skills
