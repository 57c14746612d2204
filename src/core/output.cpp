/*
 * Writes and flushes C streams, flushing the tied output first and marking failure on a short
 * write or a failed flush.
 */
#include "core/output.hpp"

namespace vr::core {

void FileOutput::write(std::string_view text) {
  if (failed()) return;
  if (tied_) tied_->flush();
  if (text.empty()) return;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) markFailed();
}

void FileOutput::flush() {
  if (failed()) return;
  if (tied_) tied_->flush();
  if (std::fflush(file_) != 0) markFailed();
}

}  // namespace vr::core
