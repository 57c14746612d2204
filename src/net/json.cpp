#include "net/json.hpp"

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "core/strings.hpp"

namespace vr::net {

namespace {

using Json = nlohmann::ordered_json;

// The parse error for the array or object that opens one level deeper than
// kMaxJsonDepth, at its position as the reader counts it (line, and bytes
// read on that line). Called when the reader has just read that bracket, so
// all text before it was valid JSON and a scan for the bracket finds it.
[[noreturn]] void throwTooDeep(std::string_view text) {
  nlohmann::detail::position_t pos;
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    ++pos.chars_read_total;
    ++pos.chars_read_current_line;
    if (c == '\n') {
      ++pos.lines_read;
      pos.chars_read_current_line = 0;
    }
    if (inString) {
      if (c == '\\') {
        ++i;  // an escape never holds a line feed
        ++pos.chars_read_total;
        ++pos.chars_read_current_line;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) break;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  throw nlohmann::detail::parse_error::create(101, pos, fmt::format("nesting deeper than {} levels", kMaxJsonDepth),
                                              nullptr);
}

// Counts the open arrays and objects of a reader and stops it, before the
// value is built, at the first one past kMaxJsonDepth.
class DepthGuard {
 public:
  explicit DepthGuard(std::string_view text) : text_(text) {}
  void open() {
    if (++depth_ > kMaxJsonDepth) throwTooDeep(text_);
  }
  void close() { --depth_; }

 private:
  std::string_view text_;
  size_t depth_ = 0;
};

// The library's own tree builder with the depth bound. With `throws` it
// throws the reader's errors as the library's parse() does; without, it keeps
// the first error's message in `error` and stops the reader.
template <class J>
struct BoundedBuilder {
  nlohmann::detail::json_sax_dom_parser<J> dom;
  DepthGuard guard;
  bool throws;
  std::string error;
  // Values still allowed (only without `throws`).
  size_t valuesLeft = SIZE_MAX;
  size_t maxValues = SIZE_MAX;

  BoundedBuilder(J& out, std::string_view text, bool throwOnError)
      : dom(out, throwOnError), guard(text), throws(throwOnError) {}

  // Counts one more value; false (with the error) past the limit.
  bool counted() {
    if (valuesLeft == 0) {
      if (error.empty()) error = fmt::format("more than {} JSON values", maxValues);
      return false;
    }
    --valuesLeft;
    return true;
  }

  // The members below are the library's SAX interface: it calls them by these names.
  // NOLINTBEGIN(readability-identifier-naming)
  bool null() { return counted() && dom.null(); }
  bool boolean(bool v) { return counted() && dom.boolean(v); }
  bool number_integer(typename J::number_integer_t v) { return counted() && dom.number_integer(v); }
  bool number_unsigned(typename J::number_unsigned_t v) { return counted() && dom.number_unsigned(v); }
  bool number_float(typename J::number_float_t v, const typename J::string_t& s) {
    return counted() && dom.number_float(v, s);
  }
  bool string(typename J::string_t& v) { return counted() && dom.string(v); }
  bool binary(typename J::binary_t& v) { return counted() && dom.binary(v); }
  bool start_object(std::size_t n) {
    if (!counted()) return false;
    guard.open();
    return dom.start_object(n);
  }
  bool key(typename J::string_t& v) { return counted() && dom.key(v); }
  bool end_object() {
    guard.close();
    return dom.end_object();
  }
  bool start_array(std::size_t n) {
    if (!counted()) return false;
    guard.open();
    return dom.start_array(n);
  }
  bool end_array() {
    guard.close();
    return dom.end_array();
  }
  // A template, as the library's, so that a thrown error keeps its own type.
  template <class Exception>
  bool parse_error(std::size_t pos, const std::string& token, const Exception& ex) {
    if (throws) return dom.parse_error(pos, token, ex);
    error = ex.what();
    return false;
  }
  // NOLINTEND(readability-identifier-naming)
};

template <class J>
J parseBounded(std::string_view text) {
  J out;
  BoundedBuilder<J> builder(out, text, true);
  J::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
  return out;
}

std::string withoutPrefix(std::string msg) {
  if (msg.starts_with("[json.exception.")) {
    auto close = msg.find("] ");
    if (close != std::string::npos) msg.erase(0, close + 2);
  }
  return msg;
}

// Every byte that does not begin a valid UTF-8 sequence becomes U+FFFD.
std::string replaceInvalidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t len = core::decodeUtf8(s, i, cp);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace

core::Result<nlohmann::ordered_json> parseFirstValue(std::string_view text) { return parseFirstValue(text, SIZE_MAX); }

core::Result<nlohmann::ordered_json> parseFirstValue(std::string_view text, size_t maxValues) {
  std::string repaired;
  if (!core::isValidUtf8(text)) {
    repaired = replaceInvalidUtf8(text);
    text = repaired;
  }
  Json out;
  BoundedBuilder<Json> builder(out, text, false);
  builder.valuesLeft = maxValues;
  builder.maxValues = maxValues;
  bool ok = false;
  try {
    // strict = false: the reader stops after the first complete value.
    ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, false);
  } catch (const std::exception& ex) {
    return core::fail(core::Error(withoutPrefix(ex.what())));
  }
  if (!ok || builder.dom.is_errored()) {
    return core::fail(core::Error(builder.error.empty() ? "invalid JSON" : withoutPrefix(builder.error)));
  }
  return out;
}

nlohmann::json parseJson(std::string_view text) { return parseBounded<nlohmann::json>(text); }

nlohmann::ordered_json parseOrderedJson(std::string_view text) { return parseBounded<nlohmann::ordered_json>(text); }

}  // namespace vr::net
