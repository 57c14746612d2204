/*
 * Reads bounded lines byte by byte from an Input, and bytes from C streams.
 */
#include "core/input.hpp"

namespace vr::core {

std::optional<Line> readLine(Input& in, size_t maxLine) {
  Line line;
  bool any = false;
  for (;;) {
    const int c = in.get();
    if (c < 0) break;
    any = true;
    if (c == '\n') {
      line.terminated = true;
      break;
    }
    // Bytes past maxLine are still consumed but dropped, so the next read starts on the next line;
    // with maxLine 3, "abcde\n" gives text "abc" and tooLong.
    if (line.text.size() < maxLine)
      line.text += static_cast<char>(c);
    else
      line.tooLong = true;
  }
  if (!any) return std::nullopt;
  return line;
}

int FileInput::get() {
  if (ended_) return -1;
  // The tied output is flushed first, so a pending prompt shows before getc blocks.
  if (tied_) tied_->flush();
  const int c = std::getc(file_);
  if (c == EOF) {
    ended_ = true;
    return -1;
  }
  return c;
}

}  // namespace vr::core
