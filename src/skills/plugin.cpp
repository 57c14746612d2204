/*
 * Writes the plugin manifest and the sync-skills wrapper skill into a sync root, each only when
 * needed. Both go through atomicWriteFile, which writes a 0600 temporary file, sets the final mode
 * and renames it into place. reconcilePluginManifest asks pluginManifestState first and writes
 * only when that reports a change. reconcileSyncSkillsWrapper decides by the recorded wrapper
 * version and whether a regular SKILL.md is present.
 */
#include "skills/plugin.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/strings.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file.hpp"
#include "platform/path.hpp"
#include "skills/agents.hpp"
#include "skills/client.hpp"

namespace vr::skills {

namespace {

constexpr std::string_view kPluginManifestBase =
    R"({"name":"velmor-registry","description":"Velmor Registry companion plugin for Claude Code","author":{"name":"OSTRELLE Inc."}})";

}  // namespace

core::Error linkRefusal(const std::string& path) {
  return core::errorf(
      "refusing to use {}: it is a symbolic link (the sync never writes through a link it did not make; remove the "
      "link and run the sync again)",
      path);
}

core::Status atomicWriteFile(const std::string& path, std::string_view data, mode_t mode) {
  using platform::ReplaceStep;
  return platform::replaceFile(
      path, data, {.pattern = ".velmor-registry-plugin-*.tmp", .mode = 0600, .finalMode = mode},
      [&](ReplaceStep step, const std::string&, const core::Error& cause) {
        switch (step) {
          case ReplaceStep::Create:
            return core::errorf("failed to create temp file for {}: {}", path, cause);
          case ReplaceStep::Write:
            return core::errorf("failed to write temp file for {}: {}", path, cause);
          case ReplaceStep::Close:
            return core::errorf("failed to close temp file for {}: {}", path, cause);
          case ReplaceStep::SetMode:
            return core::errorf("failed to set permissions on temp file for {}: {}", path, cause);
          case ReplaceStep::Rename:
            break;
        }
        return core::errorf("failed to move temp file into place at {}: {}", path, cause);
      });
}

core::Result<std::string> renderPluginManifest(const net::BaseUrl& baseUrl) {
  // nlohmann::json keeps object members in a std::map, so dump() writes them
  // sorted by name at every level.
  nlohmann::json manifest;
  try {
    // A parse failure becomes an error result rather than an exception.
    manifest = nlohmann::json::parse(kPluginManifestBase);
  } catch (const std::exception& e) {
    return core::fail(core::errorf("failed to parse embedded plugin manifest: {}", e.what()));
  }
  // The server URL is the gateway of baseUrl with the path /proxy/mcpgw/mcp.
  manifest["mcpServers"] = nlohmann::json{
      {"velmor-registry", {{"type", "http"}, {"url", gatewayUrl(baseUrl).withPath("/proxy/mcpgw/mcp").text()}}}};
  try {
    // dump can throw, for example on a string that is not valid UTF-8; that too becomes an error
    // result.
    return manifest.dump(2) + "\n";
  } catch (const std::exception& e) {
    return core::fail(core::errorf("failed to render plugin manifest: {}", e.what()));
  }
}

core::Result<PluginReconcileResult> pluginManifestState(const std::string& syncRoot, std::string_view manifest) {
  PluginReconcileResult res;
  std::string dir = platform::joinPath(syncRoot, ".claude-plugin");
  std::string path = platform::joinPath(dir, "plugin.json");
  // A linked folder is refused outright, unlike a link at the file itself.
  if (auto info = platform::lstatPath(dir); info && info->isSymlink) return core::fail(linkRefusal(dir));
  // A link in the file's place is not read through; the write replaces it.
  auto info = platform::lstatPath(path);
  if (!info || !info->isSymlink) {
    auto current = platform::readFile(path, kMaxPluginManifestBytes);
    // A missing file counts as created and changed; any other read failure is an error.
    if (!current) {
      if (!core::isNotExist(current.error()))
        return core::fail(core::errorf("failed to read plugin manifest at {}: {}", path, current.error()));
      res.created = true;
    } else if (*current == manifest) {
      // Returns without setting changed, so reconcilePluginManifest writes nothing.
      return res;
    }
  }
  // Reached for differing content and for a link at the file, which is never read; only a missing
  // file sets created.
  res.changed = true;
  return res;
}

core::Result<PluginReconcileResult> reconcilePluginManifest(const std::string& syncRoot, std::string_view manifest) {
  auto res = pluginManifestState(syncRoot, manifest);
  // An error or an unchanged state is passed back as it is.
  if (!res || !res->changed) return res;
  std::string dir = platform::joinPath(syncRoot, ".claude-plugin");
  std::string path = platform::joinPath(dir, "plugin.json");
  // The folder is made before the write, since the file is written inside it.
  if (auto st = platform::mkdirAll(dir, 0755); !st)
    return core::fail(core::errorf("failed to create plugin manifest directory at {}: {}", dir, st.error()));
  if (auto st = atomicWriteFile(path, manifest, 0644); !st) return core::fail(st.error());
  return res;
}

std::string wrapperOutdatedNotice(const std::string& path, int recordedVersion) {
  return fmt::format("{} is out of date (recorded version {}, current version {}); rewriting it",
                     core::escapeControls(path), recordedVersion, kSyncSkillsWrapperVersion);
}

std::string_view syncSkillsWrapperText(cfg::SkillsMode mode) { return *agentTarget(mode).wrapperText; }

core::Result<int> reconcileSyncSkillsWrapper(const std::string& destDir, int recordedVersion, cfg::SkillsMode mode,
                                             core::Logger& stderrLogger) {
  std::string dir = platform::joinPath(destDir, std::string(kSyncSkillsName));
  std::string path = platform::joinPath(dir, "SKILL.md");
  // The wrapper is ours: a link in its folder's place is removed (only the
  // link) and a real folder made; one in the file's place is replaced by the
  // rename of the write.
  if (auto link = platform::lstatPath(dir); link && link->isSymlink) {
    if (auto st = platform::removeFile(dir); !st)
      return core::fail(core::errorf("failed to create sync-skills wrapper directory at {}: {}", dir, st.error()));
  }
  auto fi = platform::lstatPath(path);
  if (fi && fi->isRegular) {
    // A regular file with the current recorded version is kept without being read; its content is
    // not checked.
    if (recordedVersion == kSyncSkillsWrapperVersion) return kSyncSkillsWrapperVersion;
    // Only an existing regular file gets the notice; a missing one is written quietly.
    stderrLogger.print(wrapperOutdatedNotice(path, recordedVersion));
  }
  if (auto st = platform::mkdirAll(dir, 0755); !st)
    return core::fail(core::errorf("failed to create sync-skills wrapper directory at {}: {}", dir, st.error()));
  if (auto st = atomicWriteFile(path, syncSkillsWrapperText(mode), 0644); !st) return core::fail(st.error());
  // Success always returns the current version, whichever path was taken.
  return kSyncSkillsWrapperVersion;
}

}  // namespace vr::skills
