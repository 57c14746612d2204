/*
 * Opens shared libraries on demand and finds symbols in them. openLibrary keeps one handle per
 * soname in a function-static map under a mutex, so repeated or concurrent calls share one dlopen.
 */
#include "platform/dynlib.hpp"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include <fmt/format.h>

namespace vr::platform {

core::Result<void*> openLibrary(const char* soname) {
  static std::mutex mu;
  static std::map<std::string, void*> opened;
  std::lock_guard lock(mu);
  // A repeated soname gets the cached handle without another dlopen.
  if (auto it = opened.find(soname); it != opened.end()) return it->second;
  // Never closed: the functions bound from it stay valid for the whole run.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return core::fail(core::errorf("cannot load {}: {}", soname, why ? why : "unknown reason"));
  }
  opened.emplace(soname, handle);
  return handle;
}

core::Result<void*> librarySymbol(void* library, const char* name) {
  ::dlerror();
  void* address = ::dlsym(library, name);
  if (address == nullptr) {
    const char* why = ::dlerror();
    return core::fail(core::errorf("cannot find {}: {}", name, why ? why : "no such symbol"));
  }
  return address;
}

}  // namespace vr::platform
