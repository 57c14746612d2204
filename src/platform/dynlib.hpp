// Libraries that only some commands need (the keyring's, the archive
// reader's) are opened on first use instead of being linked: every library
// linked into the program costs each run its loading time, used or not.
#pragma once

#include <string>

#include "core/error.hpp"

namespace vr::platform {

// A library opened on first use and the packages that install it, for the
// one line a command prints when it cannot be loaded.
struct OptionalLibrary {
  const char* soname;  // "libcurl.so.4"
  const char* name;    // what to install, in words: "libcurl"
  const char* debian;  // Debian and Ubuntu
  const char* fedora;  // Fedora, RHEL
  const char* arch;    // Arch
  const char* alpine;  // Alpine
};

inline constexpr OptionalLibrary kLibCurl{"libcurl.so.4", "libcurl", "libcurl4", "libcurl", "curl", "libcurl"};
inline constexpr OptionalLibrary kLibSecret{"libsecret-1.so.0", "libsecret", "libsecret-1-0",
                                            "libsecret",        "libsecret", "libsecret"};
inline constexpr OptionalLibrary kLibArchive{"libarchive.so.13", "libarchive", "libarchive13",
                                             "libarchive",       "libarchive", "libarchive"};

// "install libcurl (Debian/Ubuntu: libcurl4, Fedora: libcurl, Arch: curl,
// Alpine: libcurl)"
std::string installHint(const OptionalLibrary& lib);

// Opens the shared library `soname` (RTLD_NOW | RTLD_LOCAL), once per
// process: later calls give the same handle. The error carries the loader's
// reason.
core::Result<void*> openLibrary(const char* soname);

// The address of `name` in `library` or in the libraries it loaded.
core::Result<void*> librarySymbol(void* library, const char* name);

// Binds `fn` to the symbol `name`: `fn` must have the symbol's own type
// (declared with decltype of the function from the library's header).
template <class Fn>
core::Status bindSymbol(void* library, const char* name, Fn*& fn) {
  auto address = librarySymbol(library, name);
  if (!address) return core::fail(address.error());
  fn = reinterpret_cast<Fn*>(*address);
  return {};
}

// Binds a library's functions one after the other, stopping at the first
// failure, which status() then gives with the install hint ("cannot load
// libfoo.so.1: <loader's reason>; install libfoo (Debian/Ubuntu: ...)"):
//   LibraryBinder bind(kLibFoo);
//   bind("foo_open", api.open);
//   bind("foo_close", api.close);
//   if (!bind.status()) ...
class LibraryBinder {
 public:
  explicit LibraryBinder(const OptionalLibrary& library) : library_(library) {
    auto lib = openLibrary(library.soname);
    if (lib)
      handle_ = *lib;
    else
      fail(lib.error());
  }
  template <class Fn>
  LibraryBinder& operator()(const char* name, Fn*& fn) {
    if (!status_) return *this;
    if (auto st = bindSymbol(handle_, name, fn); !st) fail(st.error());
    return *this;
  }
  const core::Status& status() const { return status_; }

 private:
  void fail(const core::Error& why) {
    status_ = core::fail(core::errorf("{}; {}", why.message(), installHint(library_)));
  }

  OptionalLibrary library_;
  void* handle_ = nullptr;
  core::Status status_;
};

}  // namespace vr::platform
