#include "skills/names.hpp"

#include <algorithm>
#include <string>

#include "core/strings.hpp"
#include "platform/path.hpp"
#include "platform/path_segments.hpp"
#include "skills/manifest.hpp"
#include "skills/plugin.hpp"

namespace vr::skills {

bool isSafeSkillName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > kMaxNameBytes) return false;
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

bool isSafeRelativeFilePath(std::string_view path) {
  if (path.empty() || path.size() > kMaxRelativePathBytes) return false;
  if (platform::isAbsPath(path)) return false;
  if (path.find('\\') != std::string_view::npos) return false;
  for (const std::string& elem : core::split(path, "/"))
    if (elem == ".." || elem.size() > kMaxNameBytes) return false;
  std::string clean = cleanRegistryPath(path);
  if (clean == "." || clean == ".." || clean.starts_with("../")) return false;
  return static_cast<size_t>(std::count(clean.begin(), clean.end(), '/')) + 1 <= kMaxRelativePathDepth;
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
