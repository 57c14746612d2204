// The checks and normalisations applied to loaded values, and the choice of
// the configuration file.
#include <unordered_set>

#include "cfg/config.hpp"
#include "core/strings.hpp"
#include "net/url.hpp"
#include "platform/file.hpp"
#include "platform/path.hpp"

namespace vr::cfg {

namespace {

// This is the example origin shown in the path error message.
constexpr std::string_view kExampleOrigin = "https://registry.example.com";

// Go's os.IsNotExist: only a missing entry, not a parent that is a file.
bool isMissing(const core::Error& err) { return err.sysError() == std::errc::no_such_file_or_directory; }

}  // namespace

// config.yaml is checked first. A look-up error on it stops the search before config.yml is tried.
ResolveConfigPathResult resolveConfigPath(const std::string& registryDir) {
  std::string yamlPath = platform::joinPath(registryDir, "config.yaml");
  auto st = platform::statPath(yamlPath);
  if (st) return {{yamlPath, true}, std::nullopt};
  if (!isMissing(st.error())) return {{yamlPath, false}, st.error()};

  std::string ymlPath = platform::joinPath(registryDir, "config.yml");
  auto st2 = platform::statPath(ymlPath);
  if (st2) return {{ymlPath, true}, std::nullopt};
  // When neither file exists, the result is config.yaml, not yet existing and with no error, so a
  // new file is always created as config.yaml.
  if (isMissing(st2.error())) return {{yamlPath, false}, std::nullopt};
  return {{ymlPath, false}, st2.error()};
}

core::Result<net::BaseUrl> readBaseUrl(const std::string& url) {
  if (url.empty()) return core::fail(core::Error("URL must not be empty"));
  auto parsed = net::parseUrl(url);
  if (!parsed) return core::fail(core::Error("not a valid URL"));
  std::string host = net::urlHostname(*parsed);
  bool local = host == "localhost" || host == "127.0.0.1";
  if (parsed->scheme != "https" && !(parsed->scheme == "http" && local))
    return core::fail(
        core::errorf("scheme must be https, or http for localhost/127.0.0.1, got {}", core::quote(parsed->scheme)));
  if (host.empty()) return core::fail(core::Error("URL must include a host"));
  if (parsed->hasUser) return core::fail(core::Error("URL must not include credentials"));
  if (!parsed->path.empty() && parsed->path != "/")
    return core::fail(core::errorf("URL must be an origin without a path, such as {}", kExampleOrigin));
  if (parsed->hasQuery) return core::fail(core::Error("URL must not include a query"));
  // The raw text is searched, so even an empty fragment such as a bare trailing "#" is refused.
  if (url.find('#') != std::string::npos) return core::fail(core::Error("URL must not include a fragment"));
  // An origin: its only "/" can be the path "/", which the trimmed text no
  // longer has, so these are the parts the trimmed text reads as.
  parsed->path.clear();
  return net::BaseUrl::fromParsed(std::move(*parsed), trimOneTrailingSlash(url));
}

core::Status validateBaseUrl(const std::string& url) {
  auto read = readBaseUrl(url);
  if (!read) return core::fail(read.error());
  return {};
}

std::string trimOneTrailingSlash(std::string url) {
  // At most one slash is removed.
  if (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Entries are trimmed before de-duplication, so " a" and "a" count as one. The set only records
// what has been seen, while out keeps first-occurrence order. The first blank entry stops the
// whole call.
core::Result<std::vector<std::string>> normalizeSkipIds(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < ids.size(); ++i) {
    std::string id(core::trimSpace(ids[i]));
    if (id.empty()) return core::fail(core::errorf("entry {} is empty", i));
    if (seen.insert(id).second) out.push_back(std::move(id));
  }
  return out;
}

}  // namespace vr::cfg
