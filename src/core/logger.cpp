/*
 * Prints each text under the mutex as one line, adding a missing line feed, then flushes.
 */
#include "core/logger.hpp"

namespace vr::core {

void Logger::print(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  *out_ << text;
  if (text.empty() || text.back() != '\n') *out_ << '\n';
  out_->flush();
}

}  // namespace vr::core
