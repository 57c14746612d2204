// platform/dynlib.hpp on Windows: libcurl and libarchive are linked into the
// program (static archives of the Windows build), so "opening" one of them
// gives its table of functions and a symbol is looked up there. Nothing is
// loaded from disk: a DLL found by name could be anyone's.
#include "platform/dynlib.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>

#include <cstring>
#include <span>

#include <fmt/format.h>

namespace vr::platform {

namespace {

struct Symbol {
  const char* name;
  void* address;
};

template <class Fn>
Symbol symbol(const char* name, Fn* fn) {
  return {name, reinterpret_cast<void*>(fn)};
}

struct StaticLibrary {
  const char* soname;
  std::span<const Symbol> symbols;
};

// Every function the program binds from each library (net/curl.cpp,
// update/unpack.cpp); a name missing here fails like a missing symbol.
const Symbol kCurlSymbols[] = {
    symbol("curl_global_init", &curl_global_init),       symbol("curl_version_info", &curl_version_info),
    symbol("curl_easy_init", &curl_easy_init),           symbol("curl_easy_cleanup", &curl_easy_cleanup),
    symbol("curl_easy_reset", &curl_easy_reset),         symbol("curl_easy_setopt", &curl_easy_setopt),
    symbol("curl_easy_perform", &curl_easy_perform),     symbol("curl_easy_getinfo", &curl_easy_getinfo),
    symbol("curl_easy_strerror", &curl_easy_strerror),   symbol("curl_slist_append", &curl_slist_append),
    symbol("curl_slist_free_all", &curl_slist_free_all), symbol("curl_share_init", &curl_share_init),
    symbol("curl_share_setopt", &curl_share_setopt),     symbol("curl_share_cleanup", &curl_share_cleanup),
};

const Symbol kArchiveSymbols[] = {
    symbol("archive_read_free", &archive_read_free),
    symbol("archive_error_string", &archive_error_string),
    symbol("archive_read_data", &archive_read_data),
    symbol("archive_read_new", &archive_read_new),
    symbol("archive_read_support_format_zip", &archive_read_support_format_zip),
    symbol("archive_read_support_filter_gzip", &archive_read_support_filter_gzip),
    symbol("archive_read_support_format_tar", &archive_read_support_format_tar),
    symbol("archive_read_support_filter_xz", &archive_read_support_filter_xz),
    symbol("archive_read_support_format_raw", &archive_read_support_format_raw),
    symbol("archive_read_support_filter_bzip2", &archive_read_support_filter_bzip2),
    symbol("archive_read_open_memory", &archive_read_open_memory),
    symbol("archive_filter_code", &archive_filter_code),
    symbol("archive_read_next_header", &archive_read_next_header),
    symbol("archive_entry_filetype", &archive_entry_filetype),
    symbol("archive_entry_pathname", &archive_entry_pathname),
};

const StaticLibrary kStaticLibraries[] = {
    {kLibCurl.soname, kCurlSymbols},
    {kLibArchive.soname, kArchiveSymbols},
};

}  // namespace

core::Result<void*> openLibrary(const char* soname) {
  for (const StaticLibrary& library : kStaticLibraries) {
    if (std::strcmp(library.soname, soname) == 0) return const_cast<void*>(static_cast<const void*>(&library));
  }
  return core::fail(core::errorf("cannot load {}: not part of the Windows build", soname));
}

core::Result<void*> librarySymbol(void* library, const char* name) {
  const auto* lib = static_cast<const StaticLibrary*>(library);
  for (const Symbol& symbol : lib->symbols) {
    if (std::strcmp(symbol.name, name) == 0) return symbol.address;
  }
  return core::fail(core::errorf("cannot find {}: not in the Windows build's {}", name, lib->soname));
}

}  // namespace vr::platform
