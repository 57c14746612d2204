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

// The names a system keeps as ordinary file names. Linux keeps every name the
// rules below let through. Windows does not keep some of them: the file layer
// opens names relative to a held folder through NtCreateFile, which takes
// "a:b" as the stream "b" of the file "a", and "CON", "NUL", a trailing dot
// or space literally, making files that Windows programs cannot open or
// delete. kNativeNameRules are those of the system this program is built for;
// the tables test both sets on every system.
enum class NameRules { Linux, Windows };
#ifdef _WIN32
inline constexpr NameRules kNativeNameRules = NameRules::Windows;
#else
inline constexpr NameRules kNativeNameRules = NameRules::Linux;
#endif

// Whether `rules` keep the file name `name` (one element of a path, neither
// empty, "." nor "..") as an ordinary file. Linux: always. Windows: not a name
// holding one of < > : " | ? * or a control character (U+0000 to U+001F, the
// ones Windows refuses), not one ending in "." or " ", and not a reserved
// device name: CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9 and COM and LPT
// with a superscript 1, 2 or 3, in any case, alone or before a "." (an
// extension), spaces before that "." aside ("nul.txt", "Com1 .log").
bool keepsAsFileName(std::string_view name, NameRules rules);

// False for the empty name, "." and "..", a name longer than kMaxNameBytes
// bytes, any name holding '/', '\' or '|'
// (the first two would leave the skills folder, the bar breaks the summary
// table), any name holding a control character (C0 with NUL, DEL, C1: a NUL
// cuts the path short, the others drive the terminal), any name that is not
// valid UTF-8, and any name `rules` do not keep (keepsAsFileName: on Windows
// "CON", "a:b", "name." and the like). Everything else, spaces and leading
// dots included, is safe.
bool isSafeSkillName(std::string_view name, NameRules rules = kNativeNameRules);

// False for the empty path, an absolute path, any path holding '\', a path
// with a ".." element, a path that cleans to "." (or escapes upwards), a
// path past the bounds above (more than kMaxRelativePathBytes bytes, more
// than kMaxRelativePathDepth elements once cleaned, an element longer than
// kMaxNameBytes bytes), and a path with an element that `rules` do not keep
// as a file name once cleaned (keepsAsFileName: on Windows "C:evil",
// "docs/aux.md", "dir./x").
// "./a" and "a/./b" are safe; they stay inside the skill folder.
bool isSafeRelativeFilePath(std::string_view path, NameRules rules = kNativeNameRules);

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
