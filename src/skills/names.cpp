#include "skills/names.hpp"

#include <algorithm>
#include <string>

#include "core/strings.hpp"
#include "platform/path.hpp"
#include "platform/path_segments.hpp"
#include "skills/manifest.hpp"
#include "skills/plugin.hpp"

namespace vr::skills {

namespace {

// CON, PRN, AUX, NUL, COM0-9, LPT0-9 and COM or LPT with a superscript 1, 2
// or 3, in any case, given the part of a name before its first "." with the
// spaces at its end taken off.
bool isReservedDeviceName(std::string_view base) {
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL"})
    if (core::equalFoldAscii(base, device)) return true;
  if (base.size() < 4) return false;
  const std::string_view prefix = base.substr(0, 3);
  if (!core::equalFoldAscii(prefix, "COM") && !core::equalFoldAscii(prefix, "LPT")) return false;
  const std::string_view number = base.substr(3);
  if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
  return number == "\u00B9" || number == "\u00B2" || number == "\u00B3";
}

}  // namespace

bool keepsAsFileName(std::string_view name, NameRules rules) {
  if (rules == NameRules::Linux) return true;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (std::string_view("<>:\"|?*").find(c) != std::string_view::npos) return false;
  }
  if (name.empty() || name.back() == '.' || name.back() == ' ') return false;
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  return !isReservedDeviceName(base);
}

bool isSafeSkillName(std::string_view name, NameRules rules) {
  if (name.empty() || name == "." || name == ".." || name.size() > kMaxNameBytes) return false;
  if (!keepsAsFileName(name, rules)) return false;
  // Control characters (NUL, ESC, CR, ... and the C1 range) would cut the
  // path short or drive the terminal; bytes that are not UTF-8 are no name.
  // Printable ASCII, the usual name, needs no decoding: one pass looks for
  // the separators and anything else.
  bool ascii = true;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '|') return false;
    ascii = ascii && c >= 0x20 && c < 0x7F;
  }
  if (ascii) return true;
  for (size_t i = 0; i < name.size();) {
    char32_t cp = 0;
    size_t len = core::decodeUtf8(name, i, cp);
    if (len == 0 || cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return false;
    i += len;
  }
  return true;
}

bool isSafeRelativeFilePath(std::string_view path, NameRules rules) {
  if (path.empty() || path.size() > kMaxRelativePathBytes) return false;
  if (platform::isAbsPath(path)) return false;
  if (path.find('\\') != std::string_view::npos) return false;
  for (const std::string& elem : core::split(path, "/"))
    if (elem == ".." || elem.size() > kMaxNameBytes) return false;
  std::string clean = cleanRegistryPath(path);
  if (clean == "." || clean == ".." || clean.starts_with("../")) return false;
  if (static_cast<size_t>(std::count(clean.begin(), clean.end(), '/')) + 1 > kMaxRelativePathDepth) return false;
  if (rules == NameRules::Linux) return true;
  // The elements of the clean path: neither "." nor ".."; the empty one
  // before a leading "/" (a path rooted on the current drive, written
  // inside the skill's folder all the same) names no file.
  for (std::string_view elem : core::split(clean, "/"))
    if (!elem.empty() && !keepsAsFileName(elem, rules)) return false;
  return true;
}

std::string cleanRegistryPath(std::string_view path) {
  const bool rooted = path.starts_with('/');
  std::string out = rooted ? "/" : "";
  bool first = true;
  for (std::string_view elem : platform::resolveDotSegments(path, rooted, [](char c) { return c == '/'; })) {
    if (!first) out += '/';
    out += elem;
    first = false;
  }
  return out.empty() ? "." : out;
}

core::Error unsafeNameError(std::string_view name, std::string_view id) {
  return core::errorf(
      "remote skill {} (id {}) has a name that is unsafe to use as a filesystem path or in the sync summary table",
      core::escapeControls(core::cutQuoted(name)), core::escapeControls(core::cutQuoted(id)));
}

std::optional<core::Error> checkListedName(const Metadata& m) {
  if (!isSafeSkillName(m.name)) return unsafeNameError(m.name, m.id);
  if (core::equalFoldAscii(m.name, kSyncSkillsName))
    return core::errorf("remote skill {} (id {}) is named {}, which is reserved for this CLI's own wrapper skill",
                        m.name, core::escapeControls(core::cutQuoted(m.id)), core::quote(kSyncSkillsName));
  if (core::equalFoldAscii(m.name, kManifestFileName))
    return core::errorf("remote skill {} (id {}) is named {}, which is reserved for this CLI's own sync manifest",
                        m.name, core::escapeControls(core::cutQuoted(m.id)), core::quote(kManifestFileName));
  return std::nullopt;
}

}  // namespace vr::skills
