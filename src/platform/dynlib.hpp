// Libraries that only some commands need (the keyring's, the archive
// reader's) are opened on first use instead of being linked: every library
// linked into the program costs each run its loading time, used or not.
#pragma once

#include <string>

#include "core/error.hpp"

namespace vr::platform {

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
// failure, which status() then gives:
//   LibraryBinder bind("libfoo.so.1");
//   bind("foo_open", api.open);
//   bind("foo_close", api.close);
//   if (!bind.status()) ...
class LibraryBinder {
 public:
  explicit LibraryBinder(const char* soname) {
    auto lib = openLibrary(soname);
    if (lib)
      library_ = *lib;
    else
      status_ = core::fail(lib.error());
  }
  template <class Fn>
  LibraryBinder& operator()(const char* name, Fn*& fn) {
    if (status_) status_ = bindSymbol(library_, name, fn);
    return *this;
  }
  const core::Status& status() const { return status_; }

 private:
  void* library_ = nullptr;
  core::Status status_;
};

}  // namespace vr::platform
