/*
 * Loads the program's YAML configuration from the registry folder. load finds config.yaml or
 * config.yml, reads it within kMaxConfigBytes and hands the text to parseConfig. parseConfig
 * requires a top-level mapping or null, runs checkFileOnly, then lets convert copy values with
 * defaults for absent keys. The base URLs, skip ids and mode are validated only after the whole
 * document has converted, so a type error anywhere is reported before a bad value.
 */
#include "cfg/config.hpp"

#include "cfg/convert.hpp"
#include "core/strings.hpp"
#include "platform/file.hpp"
#include "platform/path.hpp"
#include "yaml/node.hpp"

namespace vr::cfg {

std::string programDir(const std::string& home) { return platform::joinPath(home, ".velmor-registry"); }

namespace {

core::Error parseFailure(const std::string& path, std::string_view cause) {
  return core::errorf("failed to parse config file at {}: {}", path, cause);
}

// The last value of `name` in `view`, or nullptr.
const yaml::Node* lastValue(const MapView& view, std::string_view name, const Anchors& anchors) {
  // When valuesOf returns several values, the last one is used.
  auto values = valuesOf(view, name, anchors);
  return values.empty() ? nullptr : values.back();
}

// The file_only value must be a real YAML boolean: the lenient conversion
// would otherwise turn a quoted "false" or a 0 into a silent choice about
// where tokens are stored.
core::Status checkFileOnly(const MapView& root, const Anchors& anchors, const std::string& path) {
  auto local = mappingValue(valuesOf(root, "local", anchors), "local");
  // Structural errors here are left for convert, which reports them in its own words.
  if (!local) return {};  // the conversion reports it
  auto credentials = mappingValue(valuesOf(*local, "credentials", anchors), "local.credentials");
  if (!credentials || credentials->maps.empty()) return {};
  auto values = valuesOf(*credentials, "file_only", anchors);
  if (values.empty()) return {};
  // This runs before convert, so a non-boolean file_only gets this message instead of the lenient
  // yes/no conversion.
  if (!isYamlBool(*values.back()))
    return core::fail(core::errorf("invalid local.credentials.file_only in {}: must be a boolean", path));
  return {};
}

// The values of the document as written, checked once everything has been read.
struct Written {
  std::string baseUrl;
  std::string authBaseUrl;
  std::string mode;
};

// Fills `cfg` from the document; the base URLs and the mode are handed back
// as written in `written`.
core::Status convert(const MapView& root, const Anchors& anchors, Config& cfg, Written& written) {
  auto registry = mappingValue(valuesOf(root, "registry", anchors), "registry");
  if (!registry) return core::fail(registry.error());
  auto baseUrl = textValue(lastValue(*registry, "base_url", anchors), "registry.base_url");
  if (!baseUrl) return core::fail(baseUrl.error());
  // An absent base_url becomes "", and readBaseUrl decides whether that is accepted.
  written.baseUrl = baseUrl->value_or("");
  auto authBaseUrl = textValue(lastValue(*registry, "auth_base_url", anchors), "registry.auth_base_url");
  if (!authBaseUrl) return core::fail(authBaseUrl.error());
  written.authBaseUrl = authBaseUrl->value_or("");

  auto local = mappingValue(valuesOf(root, "local", anchors), "local");
  if (!local) return core::fail(local.error());
  auto skills = mappingValue(valuesOf(*local, "skills", anchors), "local.skills");
  if (!skills) return core::fail(skills.error());
  auto skipIds = listValue(lastValue(*skills, "skip_ids", anchors), "local.skills.skip_ids", anchors);
  if (!skipIds) return core::fail(skipIds.error());
  cfg.local.skills.skipIds = std::move(*skipIds);
  auto mode = textValue(lastValue(*skills, "mode", anchors), "local.skills.mode");
  if (!mode) return core::fail(mode.error());
  written.mode = mode->value_or("");
  auto link = mappingValue(valuesOf(*skills, "link", anchors), "local.skills.link");
  if (!link) return core::fail(link.error());
  auto override = yesNoValue(lastValue(*link, "override", anchors), "local.skills.link.override");
  if (!override) return core::fail(override.error());
  // An absent override defaults to false, and so does an absent file_only below.
  cfg.local.skills.link.override = override->value_or(false);

  auto credentials = mappingValue(valuesOf(*local, "credentials", anchors), "local.credentials");
  if (!credentials) return core::fail(credentials.error());
  auto fileOnly = yesNoValue(lastValue(*credentials, "file_only", anchors), "local.credentials.file_only");
  if (!fileOnly) return core::fail(fileOnly.error());
  cfg.local.credentials.fileOnly = fileOnly->value_or(false);
  return {};
}

}  // namespace

core::Result<Config> load(const std::string& registryDir) {
  auto resolved = resolveConfigPath(registryDir);
  // When resolution itself failed, reading the path is still tried, and that read reports the
  // error.
  if (!resolved.error && !resolved.resolved.exists)
    return core::fail(core::errorf("neither config.yaml nor config.yml exists in the {} folder", registryDir));
  const std::string& path = resolved.resolved.path;
  auto data = platform::readFile(path, kMaxConfigBytes);
  if (!data) return core::fail(core::errorf("failed to read config file at {}: {}", path, data.error()));
  return parseConfig(*data, path);
}

core::Result<Config> parseConfig(std::string_view text, const std::string& path) {
  auto doc = yaml::parse(text);
  if (!doc)
    return core::fail(core::errorf("failed to read config file at {}: While parsing config: {}", path, doc.error()));
  Anchors anchors(*doc);
  MapView root;
  // An empty document leaves root with no mappings, so every lookup is absent and defaults apply.
  if (!doc->children.empty()) {
    const yaml::Node& top = doc->children.front();
    if (top.kind == yaml::Kind::Mapping) {
      root.maps.push_back(&top);
    } else if (!isNull(top)) {
      return core::fail(core::errorf(
          "failed to read config file at {}: While parsing config: the top level must be a mapping, not {}", path,
          top.kind == yaml::Kind::Sequence ? "a sequence" : "a scalar"));
    }
  }

  if (auto st = checkFileOnly(root, anchors, path); !st) return core::fail(st.error());

  Config cfg;
  Written written;
  // convert's message is wrapped as "failed to parse config file at <path>: ...".
  if (auto st = convert(root, anchors, cfg, written); !st) return core::fail(parseFailure(path, st.error().message()));

  auto baseUrl = readBaseUrl(written.baseUrl);
  if (!baseUrl) return core::fail(core::errorf("invalid registry.base_url in {}: {}", path, baseUrl.error()));
  cfg.registry.baseUrl = std::move(*baseUrl);

  if (!written.authBaseUrl.empty()) {
    auto authBaseUrl = readBaseUrl(written.authBaseUrl);
    if (!authBaseUrl)
      return core::fail(core::errorf("invalid registry.auth_base_url in {}: {}", path, authBaseUrl.error()));
    cfg.registry.authBaseUrl = std::move(*authBaseUrl);
  } else {
    // Without auth_base_url, authentication uses the Registry's base URL.
    cfg.registry.authBaseUrl = cfg.registry.baseUrl;
  }

  auto ids = normalizeSkipIds(cfg.local.skills.skipIds);
  if (!ids) return core::fail(core::errorf("invalid local.skills.skip_ids in {}: {}", path, ids.error()));
  cfg.local.skills.skipIds = std::move(*ids);

  // An absent or empty mode keeps the Config default; only a written value is checked against
  // skillsModeList.
  if (!written.mode.empty()) {
    cfg.local.skills.mode = parseSkillsMode(written.mode);
    if (!cfg.local.skills.mode)
      return core::fail(core::errorf("invalid local.skills.mode in {}: must be one of {}, got {}", path,
                                     skillsModeList(), core::quote(written.mode)));
  }
  return cfg;
}

}  // namespace vr::cfg
