// Sets an environment variable of this process (nullptr: removes it) and
// puts the old value back when the object goes. On Windows the name and the
// value are UTF-16, as the system keeps them.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#include <optional>
#endif

#include <string>

namespace vr::test {

#ifdef _WIN32

class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const wchar_t* value) : name_(name) {
    std::wstring old(32768, L'\0');
    const DWORD n = GetEnvironmentVariableW(name, old.data(), 32768);
    had_ = n > 0 && n < 32768;
    if (had_) old_ = old.substr(0, n);
    SetEnvironmentVariableW(name, value);
  }
  ~ScopedVariable() { SetEnvironmentVariableW(name_, had_ ? old_.c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const wchar_t* name_;
  std::wstring old_;
  bool had_ = false;
};

#else

class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedVariable() {
    if (saved_)
      ::setenv(name_, saved_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

#endif

}  // namespace vr::test
