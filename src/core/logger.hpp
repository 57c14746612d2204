// The line logger every command prints through.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/output.hpp"

namespace vr::core {

// Writes whole lines to one stream: each call writes one line, adding the line
// feed when the text lacks one, and flushes. Calls from several threads never
// interleave within a line. No prefix, no time stamp.
class Logger {
 public:
  explicit Logger(Output& out) : out_(&out) {}

  void print(std::string_view text);
  void println(std::string_view text) { print(text); }
  // An empty line.
  void println() { print("\n"); }
  template <class... Args>
  void printf(fmt::format_string<Args...> f, Args&&... args) {
    print(fmt::format(f, std::forward<Args>(args)...));
  }

  Output& stream() { return *out_; }

 private:
  Output* out_;
  std::mutex mu_;
};

}  // namespace vr::core
