// The trash of the clean-up. Entries the sync takes out of a skills folder
// because the last sync did not record them (a skill written by hand, another
// tool's skill) are moved into ~/.velmor-registry/trash/<run folder>/<name>
// instead of being destroyed, and run folders older than 30 days are deleted
// at the start of a later run. Our own leftovers are not kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/copy.hpp"

namespace vr::skills {

using TrashClock = std::chrono::system_clock;

inline constexpr std::string_view kTrashFolderName = "trash";
inline constexpr auto kTrashKeepTime = std::chrono::hours(24 * 30);
// What one run copies at most when the trash lies on another file system
// than the skills folder (a rename costs nothing and is not counted).
inline constexpr uint64_t kTrashCopyBytes = uint64_t{512} << 20;
inline constexpr uint64_t kTrashCopyEntries = 50000;

// A run folder's name: the UTC time in a sortable form without ':'
// ("20261216T203000Z"), the mode and the scope ("project" or "personal"),
// and "-<n>" for the n-th folder made in the same second (n >= 2).
std::string trashFolderName(TrashClock::time_point at, std::string_view mode, std::string_view scope, int n = 1);
// The time in a run folder's name; nullopt for any name not of that form.
std::optional<TrashClock::time_point> trashFolderTime(std::string_view name);

// True for what this program itself leaves in a skills folder when a run is
// killed: scratch folders (".velmor-registry-sync-<digits>"), trash siblings
// (".trash-<name>-<digits>") and temporary files of the manifest and plugin
// writers. These are removed, not kept.
bool isOwnLeftover(std::string_view name);

// One run's trash folder, made on first use.
class Trash {
 public:
  // `root`: the trash folder of the registry folder; `mode` and `scope` name
  // the run folder.
  Trash(std::string root, std::string mode, std::string scope, TrashClock::time_point now);

  // Moves the entry at `path` (a file, a folder or a link, never followed)
  // into the run folder under its own name: by rename, or, when the trash
  // lies on another file system, by an exact copy (modes, bytes, holes, links
  // as links) followed by the removal of the entry in place; an entry with a
  // folder this process cannot empty is refused before it is copied. On
  // failure before anything of the entry was removed, the entry is left where
  // it was and nothing of it stays in the trash. A removal that stops
  // half-way leaves the complete copy in the trash and the rest of the entry
  // under its own name, and says so.
  core::Status keep(const std::string& path);

  size_t count() const { return count_; }
  // The run folder; empty until the first entry was kept.
  const std::string& folder() const { return folder_; }

 private:
  core::Result<std::string> runFolder();

  std::string root_, mode_, scope_;
  TrashClock::time_point now_;
  std::string folder_;
  size_t count_ = 0;
  platform::CopyBudget budget_{kTrashCopyBytes, kTrashCopyEntries};
};

// Deletes the run folders directly inside `root` whose name carries a time
// more than 30 days before `now`. Names of any other form, and links, are left
// alone; a `root` that is a link is not looked into. Failures are ignored:
// the next run tries again.
void pruneTrash(const std::string& root, TrashClock::time_point now);

}  // namespace vr::skills
