// The files a sync writes itself: the Claude Code plugin manifest
// (.claude-plugin/plugin.json, announcing the Registry's MCP gateway) and the
// built-in `sync-skills` wrapper skill.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "cfg/skills_mode.hpp"
#include "core/error.hpp"
#include "core/logger.hpp"
#include "net/base_url.hpp"

namespace vr::skills {

// Version of the wrapper texts this program writes; the manifest records the
// version last written so that a newer program rewrites an old copy.
inline constexpr int kSyncSkillsWrapperVersion = 9;
inline constexpr std::string_view kSyncSkillsName = "sync-skills";
// The name plugin.json gives the Claude Code plugin.
inline constexpr std::string_view kPluginName = "velmor-registry";
// The most of an existing plugin.json that is read to compare it with ours
// (a few hundred bytes); a larger file is not read.
inline constexpr size_t kMaxPluginManifestBytes = size_t{1} << 20;

// "refusing to use <path>: it is a symbolic link (...)": the sync never
// writes, cleans or removes through a link it did not make.
core::Error linkRefusal(const std::string& path);

// Writes `data` to `path` through a temporary file in the same folder
// (".velmor-registry-plugin-*.tmp", created exclusively) given `mode` and
// renamed over the target. On failure the temporary file is deleted and the
// target is left as it was.
core::Status atomicWriteFile(const std::string& path, std::string_view data, mode_t mode);

// The plugin.json bytes for the Registry at `baseUrl`: the MCP proxy below its
// gateway, two-space indentation, members sorted by name at every level, one
// final line feed.
core::Result<std::string> renderPluginManifest(const net::BaseUrl& baseUrl);

struct PluginReconcileResult {
  bool created = false;  // plugin.json did not exist before
  bool changed = false;  // plugin.json was written now
};
// Makes syncRoot/.claude-plugin/plugin.json hold exactly `manifest`; writes
// nothing when the bytes already match. A link in the place of the folder is
// refused; a link in the place of the file is not read, but replaced.
// What reconcilePluginManifest would answer, reading only: `changed` when it
// would write. Its refusals and read errors are the same.
core::Result<PluginReconcileResult> pluginManifestState(const std::string& syncRoot, std::string_view manifest);
core::Result<PluginReconcileResult> reconcilePluginManifest(const std::string& syncRoot, std::string_view manifest);

// "<path> is out of date (recorded version N, current version M); rewriting
// it": the notice of a wrapper file recorded under another version.
std::string wrapperOutdatedNotice(const std::string& path, int recordedVersion);

// The wrapper text of the agent target of `mode`.
std::string_view syncSkillsWrapperText(cfg::SkillsMode mode);

// Keeps destDir/sync-skills/SKILL.md current: writes it when missing, not a
// regular file, or recorded under another version (announcing the rewrite of
// an existing file on `stderrLogger`); never compares the content. A link in
// the place of the folder or the file is removed (only the link) and replaced.
// Gives the version to record (kSyncSkillsWrapperVersion).
core::Result<int> reconcileSyncSkillsWrapper(const std::string& destDir, int recordedVersion, cfg::SkillsMode mode,
                                             core::Logger& stderrLogger);

}  // namespace vr::skills
