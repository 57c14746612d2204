/*
 * Binds libcurl's functions at run time, checks its version, runs its global setup and chooses the
 * trust store, once per process. chooseTrustStore takes the environment values and the file test
 * as arguments rather than reading them itself, and load passes in the real ones. useTrustStore
 * then applies the chosen paths to each handle.
 */
#include "net/curl.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "platform/dynlib.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"

namespace vr::net {

namespace {

// CURLOPT_PROTOCOLS_STR and CURLOPT_REDIR_PROTOCOLS_STR, which restrict
// transfers to http and https, came with 7.85.0; an older libcurl would
// ignore them.
constexpr unsigned kMinimumVersion = 0x075500;

std::string_view environment(const char* name) { return platform::environmentVariable(name).value_or(""); }

bool isFile(const std::string& path) {
  auto info = platform::statPath(path);
  return info && info->isRegular;
}

// The CurlApi lives in a static, so the pointer handed out stays valid for the whole process; bind
// failures are checked once, after every symbol has been tried.
core::Result<const CurlApi*> load() {
  static CurlApi api;
  decltype(&curl_global_init) globalInit = nullptr;
  decltype(&curl_version_info) versionInfo = nullptr;
  platform::LibraryBinder bind(platform::kLibCurl);
  bind("curl_global_init", globalInit);
  bind("curl_version_info", versionInfo);
  bind("curl_easy_init", api.easyInit);
  bind("curl_easy_cleanup", api.easyCleanup);
  bind("curl_easy_reset", api.easyReset);
  bind("curl_easy_setopt", api.easySetopt);
  bind("curl_easy_perform", api.easyPerform);
  bind("curl_easy_getinfo", api.easyGetinfo);
  bind("curl_easy_strerror", api.easyStrerror);
  bind("curl_slist_append", api.slistAppend);
  bind("curl_slist_free_all", api.slistFreeAll);
  bind("curl_share_init", api.shareInit);
  bind("curl_share_setopt", api.shareSetopt);
  bind("curl_share_cleanup", api.shareCleanup);
  if (!bind.status()) return core::fail(bind.status().error());

  const curl_version_info_data* info = versionInfo(CURLVERSION_NOW);
  // info is dereferenced only after the null check, and the message falls back to "of an unknown
  // version" when the version string is missing.
  if (info == nullptr || info->version_num < kMinimumVersion)
    return core::fail(core::errorf("{} is libcurl {}, older than 7.85.0; {}", platform::kLibCurl.soname,
                                   info && info->version ? info->version : "of an unknown version",
                                   platform::installHint(platform::kLibCurl)));
  // Thread-safe in builds with the "threadsafe" feature (7.84 on), so the
  // first exchange may come from any thread; the static in curlApi() runs it once.
  if (CURLcode rc = globalInit(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
    return core::fail(core::errorf("libcurl could not be set up: {}", api.easyStrerror(rc)));
  api.trust = chooseTrustStore(environment("SSL_CERT_FILE"), environment("SSL_CERT_DIR"),
                               info->cainfo ? std::string_view(info->cainfo) : std::string_view(), isFile);
  return &api;
}

}  // namespace

TrustStore chooseTrustStore(std::string_view envFile, std::string_view envDir, std::string_view builtinFile,
                            const std::function<bool(const std::string&)>& isFile) {
  TrustStore t;
  // SSL_CERT_DIR is kept in every case, also next to a built-in or bundled file.
  t.caDir = envDir;
  if (!envFile.empty()) {
    t.caFile = envFile;
    return t;
  }
  // A built-in file that exists leaves caFile empty, so libcurl keeps its own setting.
  if (!builtinFile.empty() && isFile(std::string(builtinFile))) return t;
  // Reached only when the built-in file is unset or isFile rejects it; for example, a missing
  // built-in path on a Debian system picks /etc/ssl/certs/ca-certificates.crt. On Windows the list
  // is empty and caFile stays empty.
  for (const char* bundle : kCaBundles) {
    if (isFile(bundle)) {
      t.caFile = bundle;
      break;
    }
  }
  return t;
}

void CurlApi::useTrustStore(CURL* h) const {
  if (!trust.caFile.empty()) easySetopt(h, CURLOPT_CAINFO, trust.caFile.c_str());
  if (!trust.caDir.empty()) easySetopt(h, CURLOPT_CAPATH, trust.caDir.c_str());
}

core::Result<const CurlApi*> curlApi() {
  // The static also holds an error, so a failed load is reported again on every later call without
  // a second attempt.
  static const core::Result<const CurlApi*> api = load();
  return api;
}

}  // namespace vr::net
