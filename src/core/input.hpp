// Where the program reads answers from: standard input, or a string in tests.
// Read byte by byte, so a prompt takes exactly its line and leaves the rest.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/output.hpp"

namespace vr::core {

class Input {
 public:
  Input() = default;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  virtual ~Input() = default;

  // The next byte (0 to 255), or -1 at the end of input or on a read error;
  // after that, always -1.
  virtual int get() = 0;
};

// A line read by readLine.
struct Line {
  // The bytes before the line feed (a carriage return stays), at most the
  // bound given to readLine.
  std::string text;
  // Ended by a line feed; false: the input ended first.
  bool terminated = false;
  // The line was longer than the bound: the bytes past it were read and
  // dropped, up to and including the line feed.
  bool tooLong = false;
};

// Reads one line: nullopt when the input ends (or fails) before any byte; a
// last line without a line feed is still a line. Never holds more than
// `maxLine` bytes of it.
std::optional<Line> readLine(Input& in, size_t maxLine);

// A C stream (stdin), read with getc, so through its buffer.
class FileInput final : public Input {
 public:
  // `tied`, when given, is flushed before every read: a prompt written
  // without a flush is on the screen before the program waits.
  explicit FileInput(std::FILE* file, Output* tied = nullptr) : file_(file), tied_(tied) {}
  int get() override;

 private:
  std::FILE* file_;
  Output* tied_;
  bool ended_ = false;
};

// Gives the bytes of a string (tests).
class StringInput final : public Input {
 public:
  explicit StringInput(std::string text = "") : text_(std::move(text)) {}
  // Gives `text` from its start from now on.
  void str(std::string text) {
    text_ = std::move(text);
    pos_ = 0;
  }
  int get() override {
    if (pos_ >= text_.size()) return -1;
    return static_cast<unsigned char>(text_[pos_++]);
  }

 private:
  std::string text_;
  size_t pos_ = 0;
};

}  // namespace vr::core
