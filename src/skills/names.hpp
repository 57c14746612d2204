// The rules a name from outside must follow before the sync uses it as a
// path: a skill's name (one entry of the skills folder, a cell of the summary
// table), the names this program keeps for itself, and a supporting file's
// path inside the skill's folder. Each listed name is checked once, when the
// listing arrives (checkListedName); what the run writes relies on that.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "skills/types.hpp"

namespace vr::skills {

// What the sync takes from the Registry is bounded, so that everything it
// wrote once it can also remove again: a skill name, and each element of a
// supporting file's path, holds at most kMaxNameBytes bytes (the file
// systems' limit of one name); a supporting file's path holds at most
// kMaxRelativePathBytes bytes and kMaxRelativePathDepth elements once cleaned
// (the file name included: 31 folders inside the skill's folder at most).
inline constexpr size_t kMaxNameBytes = 255;
inline constexpr size_t kMaxRelativePathBytes = 1024;
inline constexpr size_t kMaxRelativePathDepth = 32;

// False for the empty name, "." and "..", a name longer than kMaxNameBytes
// bytes, any name holding '/', '\' or '|'
// (the first two would leave the skills folder, the bar breaks the summary
// table), any name holding a control character (C0 with NUL, DEL, C1: a NUL
// cuts the path short, the others drive the terminal) and any name that is not
// valid UTF-8. Everything else, spaces and leading dots included, is safe.
bool isSafeSkillName(std::string_view name);

// False for the empty path, an absolute path, any path holding '\', a path
// with a ".." element, a path that cleans to "." (or escapes upwards), and a
// path past the bounds above (more than kMaxRelativePathBytes bytes, more
// than kMaxRelativePathDepth elements once cleaned, an element longer than
// kMaxNameBytes bytes).
// "./a" and "a/./b" are safe; they stay inside the skill folder.
bool isSafeRelativeFilePath(std::string_view path);

// A path as the Registry writes it ("/" between elements, on every system)
// cleaned the way cleanPath cleans on Linux: repeated "/" and "." dropped,
// ".." resolved against the element before it, "" becomes ".". The result
// keeps "/", where platform::cleanPath on Windows gives "\".
std::string cleanRegistryPath(std::string_view path);

// The error of a listed skill whose name isSafeSkillName refuses.
core::Error unsafeNameError(std::string_view name, std::string_view id);

// Why the listed skill `m` cannot be synced under its name: unsafe
// (isSafeSkillName), or one this program keeps for itself (the wrapper
// skill's, the manifest's, in any case); nullopt when it can.
std::optional<core::Error> checkListedName(const Metadata& m);

}  // namespace vr::skills
