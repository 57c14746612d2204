// The one progress line of a sync on a terminal: "Fetching skills 12/40",
// rewritten in place as skill contents arrive and cleared before anything
// else is printed. Off unless standard error is a terminal and the run
// fetches more than kProgressThreshold skills, so agents and CI see nothing.
#pragma once

#include <cstddef>
#include <mutex>

#include "core/output.hpp"

namespace vr::skills {

// More fetches than this show the line.
inline constexpr size_t kProgressThreshold = 5;

class FetchProgress {
 public:
  // `out` is standard error; `terminal` whether it is a terminal; `total`
  // the number of fetches the run will make.
  FetchProgress(core::Output& out, bool terminal, size_t total);
  ~FetchProgress() { clear(); }
  FetchProgress(const FetchProgress&) = delete;
  FetchProgress& operator=(const FetchProgress&) = delete;

  bool enabled() const { return enabled_; }
  // One fetch ended (with or without success). Safe from several threads.
  void tick();
  // Erases the line; nothing when it was never shown.
  void clear();

 private:
  core::Output& out_;
  const bool enabled_;
  const size_t total_;
  std::mutex mu_;
  size_t done_ = 0;
  bool shown_ = false;
};

}  // namespace vr::skills
