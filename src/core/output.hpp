// Where the program's text goes: standard output and standard error, or a
// string in tests. The program writes through these instead of C++ iostreams,
// whose static set-up (std::cout and the classic locale with its facets) ran
// before main on every run, `-v` included (docs/design.md, "Linking").
#pragma once

#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vr::core {

// A sink of bytes. After a failed write or flush it drops everything and
// reports nothing (failed() tells), as a stream with its bad bit set does.
class Output {
 public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  virtual ~Output() = default;

  virtual void write(std::string_view text) = 0;
  virtual void flush() = 0;
  // Whether a write or flush failed.
  bool failed() const { return failed_.load(std::memory_order_relaxed); }

 protected:
  void markFailed() { failed_.store(true, std::memory_order_relaxed); }

 private:
  // Atomic: the sync's threads write standard error, each flushing standard
  // output through the tie.
  std::atomic<bool> failed_{false};
};

inline Output& operator<<(Output& out, std::string_view text) {
  out.write(text);
  return out;
}
inline Output& operator<<(Output& out, char c) {
  out.write(std::string_view(&c, 1));
  return out;
}
// Numbers are formatted by the caller (fmt); without this, an int would
// silently be written as one char.
template <class T>
requires(std::is_arithmetic_v<T> && !std::is_same_v<T, char>) Output& operator<<(Output& out, T value) = delete;

// A C stream (stdout, stderr): the bytes go through its buffer, so the C
// library's buffering applies (standard output line-buffered on a terminal,
// fully buffered otherwise, flushed at exit; standard error unbuffered).
class FileOutput final : public Output {
 public:
  // `tied`, when given, is flushed before every write and flush of this
  // one: standard error is tied to standard output, so what was written to
  // standard output comes first where both go to one place.
  explicit FileOutput(std::FILE* file, Output* tied = nullptr) : file_(file), tied_(tied) {}

  void write(std::string_view text) override;
  void flush() override;

 private:
  std::FILE* file_;
  Output* tied_;
};

// Keeps every byte in memory (tests).
class StringOutput final : public Output {
 public:
  void write(std::string_view text) override { text_.append(text); }
  void flush() override {}
  const std::string& str() const { return text_; }
  // Replaces what was written.
  void str(std::string text) { text_ = std::move(text); }

 private:
  std::string text_;
};

}  // namespace vr::core
