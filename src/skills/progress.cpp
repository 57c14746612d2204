/*
 * Draws the progress count on `out`, each write starting with a carriage return so it overwrites
 * the last; a mutex guards the count and the shown flag, and clear erases the line.
 */
#include "skills/progress.hpp"

#include <fmt/format.h>

namespace vr::skills {

FetchProgress::FetchProgress(core::Output& out, bool terminal, size_t total)
    : out_(out), enabled_(terminal && total > kProgressThreshold), total_(total) {
  if (!enabled_) return;
  std::lock_guard lock(mu_);
  out_ << fmt::format("\rFetching skills 0/{}", total_);
  out_.flush();
  shown_ = true;
}

void FetchProgress::tick() {
  if (!enabled_) return;
  std::lock_guard lock(mu_);
  // Capped at total_, so a surplus tick still shows 40/40.
  if (done_ < total_) ++done_;
  out_ << fmt::format("\rFetching skills {}/{}", done_, total_);
  out_.flush();
  shown_ = true;
}

void FetchProgress::clear() {
  std::lock_guard lock(mu_);
  // The destructor calls this even when disabled; shown_ is then false, so nothing is written.
  if (!shown_) return;
  // Back to the start of the line, erase to its end.
  out_ << "\r\x1b[K";
  out_.flush();
  shown_ = false;
}

}  // namespace vr::skills
