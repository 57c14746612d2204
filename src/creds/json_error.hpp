// The reason of a JSON reading failure, safe to show. The JSON library quotes
// the text it last read, which in a credentials file or a token answer can
// be part of a token: that quote is dropped.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vr::creds {

// "parse error at line 1, column 9: syntax error while parsing value - invalid
// string: missing closing quote", without the library's "[json.exception...]"
// tag and without the "; last read: '...'" quote of the input.
inline std::string jsonErrorReason(const nlohmann::json::exception& e) {
  std::string text = e.what();
  if (text.starts_with("[json.exception.")) {
    if (auto close = text.find("] "); close != std::string::npos) text.erase(0, close + 2);
  }
  if (auto quoted = text.find("; last read: "); quoted != std::string::npos) text.erase(quoted);
  return text;
}

}  // namespace vr::creds
