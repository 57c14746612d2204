// libcurl, opened on the first HTTP exchange (platform/dynlib.hpp) instead of
// linked: loading it and the ~40 libraries it brings cost every run of the
// program about 17 ms, also the runs that never go online (`-v`, `completion`,
// `configure`, `skills show`). Only curl's headers are used at build time.
//
// Call libcurl only through the bound pointers: under GCC curl.h turns
// curl_easy_setopt and curl_easy_getinfo into type-checking macros around
// the linked functions, which this program does not have.
#pragma once

#include <curl/curl.h>

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vr::net {

// Where TLS finds the certificates it trusts; an empty field leaves libcurl's
// own setting.
struct TrustStore {
  std::string caFile;  // CURLOPT_CAINFO
  std::string caDir;   // CURLOPT_CAPATH
};

#ifdef _WIN32
// None on Windows: Schannel trusts the system's certificate store, and a
// path such as /etc/ssl/cert.pem would name a file on the current drive that
// anyone may have put there.
inline constexpr std::array<const char*, 0> kCaBundles{};
#else
// The CA bundles of the major distributions, in the order they are tried.
inline constexpr const char* kCaBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Arch, Gentoo
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // RHEL, CentOS
    "/etc/ssl/cert.pem",                                  // Alpine
};
#endif

// The trust store, as OpenSSL's tools choose it: SSL_CERT_FILE and
// SSL_CERT_DIR (`envFile`, `envDir`; empty when unset) win. Otherwise
// libcurl's built-in CA file (`builtinFile`, curl_version_info's cainfo;
// empty when it has none) stays when `isFile` finds it, and when it is
// missing the first of kCaBundles that is a file is used (a libcurl built for
// another distribution looks in the wrong place). Nothing found: libcurl's own.
TrustStore chooseTrustStore(std::string_view envFile, std::string_view envDir, std::string_view builtinFile,
                            const std::function<bool(const std::string&)>& isFile);

// The libcurl functions the program calls. Members are named after them.
struct CurlApi {
  decltype(&curl_easy_init) easyInit = nullptr;
  decltype(&curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&curl_easy_reset) easyReset = nullptr;
  decltype(&curl_easy_setopt) easySetopt = nullptr;
  decltype(&curl_easy_perform) easyPerform = nullptr;
  decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
  decltype(&curl_easy_strerror) easyStrerror = nullptr;
  decltype(&curl_slist_append) slistAppend = nullptr;
  decltype(&curl_slist_free_all) slistFreeAll = nullptr;
  decltype(&curl_share_init) shareInit = nullptr;
  decltype(&curl_share_setopt) shareSetopt = nullptr;
  decltype(&curl_share_cleanup) shareCleanup = nullptr;
  TrustStore trust;  // chosen once, when the library is loaded

  // Points `h` at the trust store (after a curl_easy_reset, before a transfer).
  void useTrustStore(CURL* h) const;
};

// libcurl, loaded, checked (7.85 or newer: CURLOPT_PROTOCOLS_STR) and set up
// (curl_global_init) on the first call, once per process and from any thread;
// later calls give the same answer. When it cannot be loaded the error is one
// line naming the library and the packages to install ("cannot load
// libcurl.so.4: <reason>; install libcurl (Debian/Ubuntu: libcurl4, ...)").
core::Result<const CurlApi*> curlApi();

}  // namespace vr::net
