// Replacing a file whole: the new bytes go to a temporary file in the target's
// folder, which is then renamed over the target, so a reader sees either the
// old file or the new one and never a part.
//
// Flush policy: close() (and commit(), which closes first) fsyncs the
// temporary file before it is closed, so the rename never publishes a name
// whose data is not on disk yet; after the rename the folder is fsynced so
// that the new name itself survives a crash. A failed fsync of the file is an
// error ("sync <temp>: ..."), and the target is untouched. A failed fsync of
// the folder is not reported: the target has been replaced by then and cannot
// be put back, and some file systems refuse fsync on a folder.
//
// The three calls behind that policy (the file's fsync, the rename, the
// folder's fsync) go through AtomicFile::Durability, which a test replaces to
// see their order or make one of them fail.
//
// The temporary file is created exclusively (an existing entry of that name,
// a link included, is never followed or reused) and removed on every way out
// that does not commit: error returns, exceptions, discard() and destruction.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vr::platform {

class AtomicFile {
 public:
  using RenameFn = std::function<core::Status(const std::string& from, const std::string& to)>;

  // The calls that make a replacement durable. system() gives the real ones;
  // a file keeps a reference to the set it was created with.
  struct Durability {
    // Flushes the open temporary file to disk; an error fails close() as
    // "sync <temp>: ...".
    std::function<core::Status(int fd, const std::string& tempPath)> syncFile;
    // Renames the temporary file over the target (commit() without a rename
    // function of its own).
    RenameFn rename;
    // Flushes the target's folder after the rename; cannot fail.
    std::function<void(const std::string& dir)> syncFolder;

    static const Durability& system();
  };

  // A temporary file beside `target`, named from `pattern` (its last '*'
  // replaced by random digits) and given `mode` whatever the umask.
  static core::Result<AtomicFile> create(const std::string& target, std::string_view pattern, mode_t mode,
                                         const Durability& durability = Durability::system());
  // The temporary file is `tempPath` exactly (in the target's folder); an
  // existing entry there is an error with EEXIST ("open <temp>: ...").
  static core::Result<AtomicFile> createNamed(const std::string& target, const std::string& tempPath, mode_t mode,
                                              const Durability& durability = Durability::system());

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // Without a commit, the temporary file is removed.
  ~AtomicFile();

  const std::string& target() const { return target_; }
  const std::string& tempPath() const { return temp_; }

  // Appends every byte ("write <temp>: ..." on failure).
  core::Status write(std::string_view data);
  // Sets the temporary file's mode, not narrowed by the umask ("chmod <temp>: ...").
  core::Status setMode(mode_t mode);
  // Flushes the temporary file to disk and closes it ("sync <temp>: ...",
  // "close <temp>: ..."). Does nothing once closed.
  core::Status close();
  // Closes (as close()) when still open, renames the temporary file over the
  // target (Durability::rename, or `rename`), then flushes the folder. On failure
  // the temporary file stays until discard() or destruction.
  core::Status commit();
  core::Status commit(const RenameFn& rename);
  // Closes and removes the temporary file now; the target is untouched.
  // Does nothing after a commit or a discard.
  void discard() noexcept;

 private:
  AtomicFile(std::string target, std::string temp, int fd, const Durability& durability)
      : target_(std::move(target)), temp_(std::move(temp)), fd_(fd), durability_(&durability) {}

  std::string target_;
  std::string temp_;  // empty once committed or discarded
  int fd_ = -1;       // -1 once closed
  const Durability* durability_;
};

// The steps of replaceFile, so that a caller can say which one failed.
enum class ReplaceStep { Create, Write, Close, SetMode, Rename };

struct ReplaceOptions {
  std::string_view pattern = {};         // the temporary file's name, as AtomicFile::create takes it
  mode_t mode = 0600;                    // the temporary file's mode while it is written
  std::optional<mode_t> finalMode = {};  // set once it is closed, before the rename
  AtomicFile::RenameFn rename = {};      // empty: the Durability's rename
};

// What a failed step of replaceFile becomes: `step`, the temporary file's
// path (empty for Create) and the cause.
using DescribeReplaceFailure =
    std::function<core::Error(ReplaceStep step, const std::string& tempPath, const core::Error& cause)>;

// Replaces the content of `target` with `data` in the steps of AtomicFile:
// create the temporary file, write, close (flushed), set the final mode,
// rename over the target, flush the folder. On failure the target is as it
// was, the temporary file is gone, and the error is `describe`'s.
core::Status replaceFile(const std::string& target, std::string_view data, const ReplaceOptions& options,
                         const DescribeReplaceFailure& describe,
                         const AtomicFile::Durability& durability = AtomicFile::Durability::system());

// fsync of the folder `dir`; errors are ignored (see the flush policy above).
void syncFolder(const std::string& dir) noexcept;

}  // namespace vr::platform
