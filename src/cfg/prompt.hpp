// The pieces of the `configure` dialogue: reading answer lines and writing
// the prompts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/input.hpp"
#include "core/output.hpp"

namespace vr::cfg {

// The longest answer line accepted, without its line feed.
inline constexpr size_t kMaxAnswerLine = size_t{64} * 1024;

// Reads lines from a stream: a line ends at a line feed, one carriage return
// just before it is dropped, the last line may lack the line feed. After the
// last line, next() gives nullopt (end of input). A line longer than
// `maxLine` bytes, or a failing stream, is an error; the reader then stays
// failed.
class LineReader {
 public:
  explicit LineReader(core::Input& in, size_t maxLine = kMaxAnswerLine) : in_(&in), maxLine_(maxLine) {}
  core::Result<std::optional<std::string>> next();

 private:
  core::Input* in_;
  size_t maxLine_;
  std::optional<core::Error> failed_;
};

// "%s [%s]: " with the label and the current value (its controls escaped:
// it is the file's text), or "%s: " when there is no current value; no line
// feed, flushed.
void printPrompt(core::Output& out, std::string_view label, std::string_view current);

// "%s:\n", one "  %d) %s\n" per option numbered from 1, then
// "Choose [1-%d, current: %s]: " (the current value escaped as above) or,
// without a current value, "Choose [1-%d]: "; flushed.
void printOptionsPrompt(core::Output& out, std::string_view label, const std::vector<std::string>& options,
                        std::string_view current);

// The option chosen by a decimal number from 1 to the number of options (an
// optional sign is allowed: "+2" is 2). Anything else, including an option's
// name typed out, fails with "enter a number between 1 and %d".
core::Result<std::string> resolveOption(const std::vector<std::string>& options, std::string_view text);

// The text with "https://" in front when it holds no "://"; unchanged
// otherwise (no trimming, no case change, trailing "/" kept).
std::string normalizeBaseURL(std::string_view text);

}  // namespace vr::cfg
