/*
 * Reads answer lines for the configure dialogue with LineReader, writes the plain and
 * numbered-option prompts, maps a typed number to its option, and adds a scheme to a bare base
 * URL.
 */
#include "cfg/prompt.hpp"

#include <fmt/format.h>

#include "core/strings.hpp"

namespace vr::cfg {

core::Result<std::optional<std::string>> LineReader::next() {
  if (failed_) return core::fail(*failed_);
  auto tooLong = [&] {
    failed_ = core::errorf("line too long (more than {} bytes)", maxLine_);
    return core::fail(*failed_);
  };
  std::string line;
  // This flag tells an empty line from end of input: a lone line feed yields an empty string,
  // while no byte at all yields nullopt.
  bool any = false;
  for (;;) {
    const int c = in_->get();
    if (c < 0) break;
    any = true;
    if (c == '\n') break;
    // Stop reading past the limit (one byte of slack for a carriage return).
    if (line.size() > maxLine_) return tooLong();
    line += static_cast<char>(c);
  }
  if (!any) return std::optional<std::string>();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Checked again after the carriage return is dropped: with maxLine_ 3, "abcd\n" gets 4 bytes
  // past the loop check and fails here, while "abc\r\n" passes.
  if (line.size() > maxLine_) return tooLong();
  return std::optional<std::string>(std::move(line));
}

void printPrompt(core::Output& out, std::string_view label, std::string_view current) {
  if (current.empty())
    out << fmt::format("{}: ", label);
  else
    out << fmt::format("{} [{}]: ", label, core::escapeControls(current));  // the file's text
  out.flush();
}

void printOptionsPrompt(core::Output& out, std::string_view label, const std::vector<std::string>& options,
                        std::string_view current) {
  std::string text = fmt::format("{}:\n", label);
  for (size_t i = 0; i < options.size(); ++i) text += fmt::format("  {}) {}\n", i + 1, options[i]);
  if (current.empty())
    text += fmt::format("Choose [1-{}]: ", options.size());
  else
    text += fmt::format("Choose [1-{}, current: {}]: ", options.size(), core::escapeControls(current));
  out << text;
  out.flush();
}

core::Result<std::string> resolveOption(const std::vector<std::string>& options, std::string_view text) {
  auto value = core::parseDecimal(text);
  // The upper-bound cast happens only after the value is known to be at least 1, so with 3 options
  // "3" gives options[2].
  if (!value || *value < 1 || static_cast<uint64_t>(*value) > options.size())
    return core::fail(core::errorf("enter a number between 1 and {}", options.size()));
  return options[static_cast<size_t>(*value - 1)];
}

std::string normalizeBaseURL(std::string_view text) {
  // A "://" anywhere counts as a scheme.
  if (text.find("://") != std::string_view::npos) return std::string(text);
  return "https://" + std::string(text);
}

}  // namespace vr::cfg
