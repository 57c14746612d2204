// Copying a folder tree exactly, for moves that rename(2) cannot make (the
// target on another file system). Links are copied as links, never followed.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.hpp"

namespace vr::platform {

// What one copy may still write; copyTree counts down.
struct CopyBudget {
  uint64_t bytes = 0;
  uint64_t entries = 0;
};

// Copies the entry at `from` to `to`, which must not exist: a folder with
// everything below it, a file with its bytes, a link as a link (its target
// text unchanged), a FIFO as a FIFO; sockets and device nodes hold no data and
// are left out. Permission bits (0777) and modification times are kept; the
// holes of a sparse file stay holes, and only its data counts against the
// budget's bytes. No
// link is followed, neither at `from` nor below it. Fails when an entry cannot
// be read or written, or when the copy would pass `budget`; what was copied
// until then stays at `to` for the caller to remove.
core::Status copyTree(const std::string& from, const std::string& to, CopyBudget& budget);

}  // namespace vr::platform
