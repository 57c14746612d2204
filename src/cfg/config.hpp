// The configuration file ~/.velmor-registry/config.yaml (or config.yml):
// locating, loading and validating it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cfg/skills_mode.hpp"
#include "core/error.hpp"
#include "net/base_url.hpp"

namespace vr::cfg {

// The most a configuration file may hold: a hand-written file of a few
// hundred bytes, or one whose skip list names every skill of a large
// Registry (100,000 ids of 100 bytes), fits many times over.
inline constexpr size_t kMaxConfigBytes = size_t{16} << 20;

struct Config {
  struct {
    net::BaseUrl baseUrl;      // registry.base_url, read by readBaseUrl
    net::BaseUrl authBaseUrl;  // registry.auth_base_url, or BaseUrl when it is not set
  } registry;
  struct {
    struct {
      std::vector<std::string> skipIds;
      std::optional<SkillsMode> mode;  // nothing when no mode is configured
      struct {
        bool override = false;
      } link;
    } skills;
    struct {
      bool fileOnly = false;
    } credentials;
  } local;
};

// The program folder below a home folder, <home>/.velmor-registry: the
// configuration, the credentials file, personal-scope skills, the locks and
// the record of what the syncs wrote. The one place that names it.
std::string programDir(const std::string& home);

// Loader type the commands hold, so tests can replace it.
using ConfigLoadFunc = std::function<core::Result<Config>(const std::string& registryDir)>;

// Loads and validates the configuration in `registryDir`: the file chosen by
// resolveConfigPath, read, parsed and checked by parseConfig. Fails with
// "neither config.yaml nor config.yml exists in the %s folder" when there is
// no file, and with "failed to read config file at %s: %s" when it cannot be
// read (a look-up error other than "does not exist" shows up as that read
// error; a file that is not a regular file or holds more than kMaxConfigBytes
// is not read).
core::Result<Config> load(const std::string& registryDir);

// Parses and validates the text of a configuration file; `path` only names
// the file in messages. Keys are matched without regard to case (keys that
// fold to the same name read as one mapping, later values winning), unknown
// keys are ignored, null values count as absent, an empty text is an empty
// mapping. Errors: "failed to read config file at %s: While parsing config: %s"
// (YAML syntax, not UTF-8, too deep, a top level that is not a mapping),
// "invalid local.credentials.file_only in %s: must be a boolean",
// "failed to parse config file at %s: %s" (a value of the wrong shape), then
// the validations of base_url, auth_base_url, skip_ids and mode.
core::Result<Config> parseConfig(std::string_view text, const std::string& path);

struct ResolvedConfigPath {
  std::string path;
  bool exists = false;
};
// The file to use: config.yaml if it exists (any kind of entry, links
// followed), else config.yml if it exists, else a new config.yaml. A look-up
// error other than "does not exist" (ENOENT; a parent that is not a folder is
// such an other error) is returned alongside the path it concerns (error set,
// path still filled, exists false).
struct ResolveConfigPathResult {
  ResolvedConfigPath resolved;
  std::optional<core::Error> error;
};
ResolveConfigPathResult resolveConfigPath(const std::string& registryDir);

// Nothing, or an error whose message is one of the URL rule texts, checked in
// this order: "URL must not be empty"; "not a valid URL" (see net::parseUrl);
// "scheme must be https, or http for localhost/127.0.0.1, got %q" (host names
// compared as written); "URL must include a host"; "URL must not include
// credentials" (any user info, even an empty one before "@"); "URL must be an
// origin without a path, such as https://registry.example.com" (a path that
// reads, unescaped, as anything but "" or "/"); "URL must not include a query"
// (an empty "?" included); "URL must not include a fragment" ("#" anywhere).
core::Status validateBaseUrl(const std::string& url);
// The same checks, giving the URL read once: its text without one trailing
// "/" and the parts of that text.
core::Result<net::BaseUrl> readBaseUrl(const std::string& url);

// The URL with one trailing "/" removed, if it has one.
std::string trimOneTrailingSlash(std::string url);

// Trimmed, de-duplicated skip ids (first occurrences, in order, case
// significant); "entry %d is empty" (0-based) for an entry blank after
// trimming. An empty list gives an empty list.
core::Result<std::vector<std::string>> normalizeSkipIds(const std::vector<std::string>& ids);

}  // namespace vr::cfg
