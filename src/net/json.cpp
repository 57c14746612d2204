#include "net/json.hpp"

#include <string>

#include "core/strings.hpp"

namespace vr::net {

namespace {

using Json = nlohmann::ordered_json;
using DomParser = nlohmann::detail::json_sax_dom_parser<Json>;

// The library's own tree builder, keeping the reader's error message.
struct Builder {
  DomParser dom;
  std::string error;

  explicit Builder(Json& out) : dom(out, false) {}

  bool null() { return dom.null(); }
  bool boolean(bool v) { return dom.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom.number_float(v, s); }
  bool string(Json::string_t& v) { return dom.string(v); }
  bool binary(Json::binary_t& v) { return dom.binary(v); }
  bool start_object(std::size_t n) { return dom.start_object(n); }
  bool key(Json::string_t& v) { return dom.key(v); }
  bool end_object() { return dom.end_object(); }
  bool start_array(std::size_t n) { return dom.start_array(n); }
  bool end_array() { return dom.end_array(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error = ex.what();
    return false;
  }
};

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

core::Result<nlohmann::ordered_json> parseFirstValue(std::string_view text) {
  std::string repaired;
  if (!core::isValidUtf8(text)) {
    repaired = replaceInvalidUtf8(text);
    text = repaired;
  }
  Json out;
  Builder builder(out);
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

}  // namespace vr::net
