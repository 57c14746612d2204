// What the syncs on this machine wrote into a skills folder, kept outside the
// project (~/.velmor-registry/state): for every entry a sync wrote (each skill
// folder and the `sync-skills` wrapper) its name, id and version, and for the
// folder and everything below it the stat data taken when it was written and
// the SHA-256 of each file. The manifest in the project says what a sync
// should have left there; only this record proves that an entry is what a
// sync on this machine wrote. The check is git's index's: stat data compared
// first, content read only where they differ.
//
// What the stat data prove, one lstat per recorded item from the skills
// folder's descriptor ("name", then "name/SKILL.md", "name/data", ...), each
// folder before what it holds, no folder opened: the entry's folder and every
// folder below it is the very folder recorded (the same inode, a folder, not
// a link: lstat does not follow the last name, and every name before it was
// such a folder one call earlier), with the same modification time, so no
// name was added, removed or renamed in it (each of those changes a folder's
// modification and status change times); every file has the same inode,
// mode, size and times, and its status change time, which no user can set
// back, moves with any write, chmod, link or rename of it. The folder's own
// status change time is compared too, except for a journal line (the move
// into place changes it, so there only the inode and a modification time,
// which its owner could set back, vouch for the names in that one folder). Anything else falls back to the walk, which
// lists every folder and reads each file whose stat data differ. Between the check and the use another process of the
// same user could still change a folder, as it could just after the use; the record proves what the sync left, not what
// no one may do next.
//
// One record per sync root, named after the folder the root resolves to (as
// the sync-root lock is): `skills-<sha256>.rec`, replaced whole at the end of
// a run that writes the manifest, and beside it `skills-<sha256>.journal`, one
// line appended before each staged or new skill folder is moved into place,
// so that a run killed before it wrote the record still knows its own folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "core/sha256.hpp"
#include "platform/dir_handle.hpp"
#include "skills/types.hpp"

namespace vr::skills {

class Trash;

inline constexpr std::string_view kStateFolderName = "state";
// The record and the journal are read only up to this size; a larger one
// counts as none.
inline constexpr size_t kMaxRecordBytes = size_t{64} << 20;
// Entries and depth of one skill folder that the record follows; a folder
// beyond either is not recorded (the next run writes it again).
inline constexpr size_t kMaxRecordItems = 100000;
inline constexpr int kMaxRecordDepth = 64;
// A file of a skill folder read to hash it (where the writer did not give
// the hash) holds at most this much, as an answer of the Registry does.
inline constexpr size_t kMaxRecordedFileBytes = size_t{256} << 20;

// One entry of a recorded folder.
struct RecordItem {
  std::string path;  // "." for the folder itself, else relative to it ("data/file.txt")
  bool dir = false;  // a folder; else a regular file (nothing else is ever recorded)
  uint32_t mode = 0;
  uint64_t size = 0;
  uint64_t ino = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;
  core::Sha256::Digest hash{};  // files only
  bool operator==(const RecordItem&) const = default;
};

// One folder a sync wrote directly inside the skills folder.
struct RecordEntry {
  std::string name;
  std::string id;  // empty for the wrapper
  int64_t version = 0;
  std::vector<RecordItem> items;  // the folder first, then depth first, names sorted
  bool operator==(const RecordEntry&) const = default;
};

// The digest of each file a staging wrote, by its path relative to the skill
// folder ("SKILL.md", "data/file.txt").
using FileHashes = std::unordered_map<std::string, core::Sha256::Digest>;

// One entry as one line (ending in a line feed): name, id, version, the
// number of items, then per item its path, kind, mode, size, inode, times and
// hash, separated by spaces; text fields with bytes up to the space, DEL and
// '%' written as %XX (a lone '%' is the empty text).
std::string encodeRecordEntry(const RecordEntry& e);
// nullopt for anything that is not such a line: a name that is no skill
// name, a path that leaves the folder, a count that does not fit. With
// `canonical`, whether encodeRecordEntry gives `line` back byte for byte (the
// reader also takes forms the writer never makes: upper-case hex, leading
// zeros, a byte left raw that the writer escapes).
std::optional<RecordEntry> decodeRecordEntry(std::string_view line, bool* canonical = nullptr);
// The record file: a header line, then one line per entry.
std::string encodeRecord(const std::vector<RecordEntry>& entries);
// nullopt when any part is malformed: a damaged record counts as none.
std::optional<std::vector<RecordEntry>> decodeRecord(std::string_view text);

// The folder `name` in `parent` as it stands now, with the hash of each file
// from `hashes` where it holds the file's path, else read. An error for a
// folder that is not one (a link) or holds anything but folders and regular
// files, or more than kMaxRecordItems entries or kMaxRecordDepth levels.
core::Result<RecordEntry> captureEntry(const platform::DirHandle& parent, const std::string& name,
                                       const FileHashes* hashes);

// captureEntry of the folder `folder`, just written by the staging, from what
// the writer wrote (`hashes`: every file by its path) without listing a
// folder: the stat data of each file and of each folder on the way to one.
// nullopt where that need not be what a walk finds (an entry that is not
// there or of another kind, two paths of one entry, past the bounds): the
// caller walks the folder then.
std::optional<RecordEntry> statWritten(const std::string& folder, const FileHashes& hashes);

// `e` with the stat data as they are now, when the folder `e.name` in
// `parent` is still what `e` records: the same stat data (of the folder
// itself the inode, mode and modification time, and its status change time
// only with `folderCtime`: a rename into place changes it), or else the same
// entries of the same kinds and modes with the same content in every file
// whose stat data differ (read only those, up to the recorded size). A link,
// a FIFO or any entry that is not recorded never matches.
std::optional<RecordEntry> verifyEntry(const platform::DirHandle& parent, const RecordEntry& e, bool folderCtime);

// Takes the skills of `journal` (proven on disk) as recorded: each replaces
// the recorded skill of its name or id, since its folder is what stands.
void takeJournalled(std::vector<Metadata>& recorded, const std::vector<Metadata>& journal);

// True when `dir` is a real folder that holds, besides leftovers of the
// sync's own killed runs (isOwnLeftover), nothing, or only the regular file
// `file` with exactly `text`: nothing there differs from what the sync writes.
bool holdsOnly(const std::string& dir, const std::string& file, std::string_view text);

struct RecordPaths {
  std::string folder;   // <registry folder>/state
  std::string record;   // <folder>/skills-<sha256 of the resolved root>.rec
  std::string journal;  // <folder>/skills-<sha256 of the resolved root>.journal
  bool operator==(const RecordPaths&) const = default;
};
// The paths for `syncRoot`, keyed as the sync-root lock is: by the folder the
// root resolves to, so two spellings of one root share them.
RecordPaths recordPaths(const std::string& registryDir, const std::string& syncRoot);

// What one run knows of the writing of the syncs on this machine in its
// skills folder, and what it writes itself. Safe to call from the jobs'
// threads.
class RunRecord {
 public:
  // Reads the record and the journal (never written here; a missing,
  // malformed, oversized or non-regular file, or a link, counts as none) and
  // opens the skills folder `destDir` for the checks.
  void load(const RecordPaths& paths, const std::string& destDir);
  // Where entries that are not proven ours go; without a trash (the dry run)
  // nothing is removed by this object.
  void setTrash(Trash* trash) { trash_ = trash; }

  // The id and version of the entry `name` of the skills folder when it is
  // exactly what a sync on this machine wrote (by the journal, else by the
  // record); nullopt otherwise. Looked at once per name.
  std::optional<Metadata> proven(const std::string& name);
  // Proven, with this id and version.
  bool current(const std::string& name, const std::string& id, int64_t version);
  // The skills the journal names whose folders are still what it records:
  // written by a run that did not get to record them.
  std::vector<Metadata> journalSkills();

  // Removes the entry `name` of the skills folder: deleted when proven ours,
  // else moved to the trash (counted in trashed()). A missing entry is no error.
  core::Status remove(const std::string& name);
  size_t trashed() const;

  // A skill folder staged (complete) at `stagedDir`: its entry is taken now,
  // with the digests its writer computed.
  void staged(const std::string& stagedDir, const Metadata& meta, const FileHashes& hashes);
  // Before the staged folder `name` is moved into the skills folder: its
  // entry goes into the journal (one write).
  void beforeMove(const std::string& name);
  // After the move: the entry is what this run wrote (its folder's status
  // change time as the move left it).
  void moved(const std::string& name);
  // The entry `name` as it stands in the skills folder now, written by this
  // run in place (the wrapper).
  void captureWritten(const std::string& name, const std::string& id, int64_t version);

  // Writes the record of `names` (id and version from `meta`, the wrapper with
  // an empty id): each entry this run wrote or proved ours; then removes the
  // journal. Writes nothing when that is the record read and no journal was
  // there. The state folder is made 0700, the record 0600; a link in the
  // place of either is refused.
  core::Status write(const std::vector<Metadata>& meta);

 private:
  using EntryPtr = std::shared_ptr<const RecordEntry>;
  EntryPtr provenEntry(const std::string& name);
  // `e` when its folder in `dest` is still what it records (verifyEntry), without a
  // copy when the stat data alone prove it and nothing of it changed.
  EntryPtr verified(const platform::DirHandle& dest, const EntryPtr& e, bool folderCtime);
  core::Status ensureFolder();

  RecordPaths paths_;
  std::optional<platform::DirHandle> dest_;
  std::string recordText_;  // the record as read; empty when there was none
  bool journalSeen_ = false;
  // An entry of the record as read, with its line when that is canonical
  // (a view of recordText_; else empty).
  struct Recorded {
    EntryPtr entry;
    std::string_view line;
  };
  // Entries are shared, never changed once made: an entry proven unchanged
  // is the one read, and the record's writer knows its line by the pointer.
  std::unordered_map<std::string, Recorded> recorded_;                // by name
  std::unordered_map<std::string, std::vector<EntryPtr>> journaled_;  // by name, latest first
  std::unordered_map<std::string, EntryPtr> checked_;                 // proven entries (null: not proven), by name
  std::unordered_set<std::string> byJournal_;                         // names proven by a journal line
  std::unordered_map<std::string, RecordEntry> pending_;              // staged, not yet moved
  std::unordered_map<std::string, EntryPtr> written_;                 // moved into place by this run
  Trash* trash_ = nullptr;
  size_t trashed_ = 0;
  bool folderReady_ = false;
  mutable std::mutex mu_;
};

}  // namespace vr::skills
