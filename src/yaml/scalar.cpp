// Scalar typing under the YAML 1.2 core schema, and conversion to JSON.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/strings.hpp"
#include "yaml/node.hpp"
#include "yaml/scalar.hpp"

namespace vr::yaml {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isOctal(char c) { return c >= '0' && c <= '7'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Empty text fails, so a bare prefix or sign such as "0x" or "+" never passes as a number.
bool allOf(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

}  // namespace

// Empty text counts as null, as for a plain scalar that was left empty ("key:").
bool isCoreNull(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

bool isCoreBool(std::string_view s) {
  return s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE";
}

// The "0o" and "0x" prefixes are tested before any sign is stripped, so "-0x1F" fails the digit
// check and stays a string. The prefixes are lowercase only: "0X1F" is not an integer.
bool isCoreInt(std::string_view s) {
  if (s.starts_with("0o")) return allOf(s.substr(2), isOctal);
  if (s.starts_with("0x")) return allOf(s.substr(2), isHex);
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  return allOf(s, isDigit);
}

// Integer text such as "12" passes too, since the exponent and the point are both optional;
// callers that need to tell the two apart test isCoreInt first. "1." and ".5" pass, while "." and
// "1e" do not.
bool isCoreFloat(std::string_view s) {
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return true;
  std::string_view t = s;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
  if (t == ".inf" || t == ".Inf" || t == ".INF") return true;
  // (\.[0-9]+ | [0-9]+(\.[0-9]*)?) ([eE][-+]?[0-9]+)?
  size_t i = 0;
  size_t intDigits = 0;
  while (i < t.size() && isDigit(t[i])) ++i, ++intDigits;
  size_t fracDigits = 0;
  bool dot = false;
  if (i < t.size() && t[i] == '.') {
    dot = true;
    ++i;
    while (i < t.size() && isDigit(t[i])) ++i, ++fracDigits;
  }
  // At least one digit is needed before or after the point: this rejects ".", "e5" and the empty
  // string.
  if (intDigits == 0 && (!dot || fracDigits == 0)) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    size_t expDigits = 0;
    while (i < t.size() && isDigit(t[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == t.size();
}

// The order matters: isCoreFloat also accepts integer text, so the int test must come first for
// "12" to give Int. The first-character test returns String for most text without running the four
// checks.
ScalarType resolvePlain(std::string_view s) {
  if (s.empty()) return ScalarType::Null;
  // Every null, boolean and number form starts with one of these.
  char c = s.front();
  bool mayBeOther = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == '~' || c == 'n' || c == 'N' ||
                    c == 't' || c == 'T' || c == 'f' || c == 'F';
  if (!mayBeOther) return ScalarType::String;
  if (isCoreNull(s)) return ScalarType::Null;
  if (isCoreBool(s)) return ScalarType::Bool;
  if (isCoreInt(s)) return ScalarType::Int;
  if (isCoreFloat(s)) return ScalarType::Float;
  return ScalarType::String;
}

// A tag takes precedence over style. Only an untagged plain scalar goes on to resolvePlain; a "!"
// tag or an untagged quoted or block scalar always gives String.
ScalarType resolveScalar(const Node& scalar) {
  if (scalar.kind != Kind::Scalar) return ScalarType::String;
  const std::string& tag = scalar.tag;
  if (tag == "!!str" || tag == "!") return ScalarType::String;
  if (tag == "!!null") return ScalarType::Null;
  if (tag == "!!bool") return ScalarType::Bool;
  if (tag == "!!int") return ScalarType::Int;
  if (tag == "!!float") return ScalarType::Float;
  if (!tag.empty()) return ScalarType::String;  // a tag this reader has no type for
  if (scalar.style != Style::Default) return ScalarType::String;
  return resolvePlain(scalar.value);
}

namespace {

// The double nearest to `text`, a decimal number this file has checked (digits,
// a point, an exponent): beyond the double range it is
// infinity, below it zero. std::from_chars leaves its result untouched out of
// range, which read 1e999 as 0; strtod gives the nearest value (the program
// never changes the C locale, so the point is ".").
std::optional<double> decimalToDouble(std::string_view text) {
  for (char c : text)  // strtod would also read hexadecimal, "inf" and white space
    if (!isDigit(c) && c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') return std::nullopt;
  // The copy supplies the terminating NUL that strtod needs and a string_view does not guarantee.
  std::string copy(text);
  char* end = nullptr;
  double d = std::strtod(copy.c_str(), &end);
  // The whole text must be used; trailing characters strtod stops at make this fail.
  if (copy.empty() || end != copy.c_str() + copy.size()) return std::nullopt;
  return d;
}

// The prefixes are checked before the sign, matching isCoreInt, so a sign is read only for decimal
// text. Values that fit in int64 stay integers; larger ones become doubles.
core::Result<nlohmann::ordered_json> intValue(std::string_view s) {
  bool neg = false;
  int base = 10;
  std::string_view digits = s;
  if (digits.starts_with("0o")) {
    base = 8;
    digits.remove_prefix(2);
  } else if (digits.starts_with("0x")) {
    base = 16;
    digits.remove_prefix(2);
  } else if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  uint64_t mag = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag, base);
  if (ec == std::errc() && ptr == digits.data() + digits.size() && !digits.empty()) {
    constexpr uint64_t kMaxPos = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (!neg && mag <= kMaxPos) return nlohmann::ordered_json(static_cast<int64_t>(mag));
    if (neg && mag <= kMaxPos + 1) {
      // Negating kMaxPos + 1 as an int64 would overflow, so "-9223372036854775808" maps straight
      // to the int64 minimum.
      return nlohmann::ordered_json(mag == kMaxPos + 1 ? std::numeric_limits<int64_t>::min()
                                                       : -static_cast<int64_t>(mag));
    }
  }
  // Out of the 64-bit range: keep the value as a double.
  double d = 0;
  // Reached when from_chars reports out of range. Decimal text goes through strtod; hex and octal
  // digits are accumulated in a double, one digit at a time.
  if (base == 10) {
    auto value = decimalToDouble(digits);
    if (!value) return core::fail(core::errorf("cannot read {} as an integer", core::quote(s)));
    d = *value;
  } else {
    for (char c : digits) {
      // OR-ing with 0x20 lowercases a hex letter: 'F' becomes 'f', giving 15.
      int v = isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
      d = d * base + v;
    }
  }
  return nlohmann::ordered_json(neg ? -d : d);
}

// Accepts integer text as well, so "!!float 3" reads as 3.0. The sign is stripped here and applied
// after conversion.
core::Result<nlohmann::ordered_json> floatValue(std::string_view s) {
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    return nlohmann::ordered_json(std::numeric_limits<double>::quiet_NaN());
  }
  bool neg = false;
  std::string_view t = s;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    neg = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t == ".inf" || t == ".Inf" || t == ".INF") {
    double inf = std::numeric_limits<double>::infinity();
    return nlohmann::ordered_json(neg ? -inf : inf);
  }
  if (!isCoreFloat(t) && !isCoreInt(t)) {
    return core::fail(core::errorf("cannot read {} as a floating-point number", core::quote(s)));
  }
  // Hex integer text such as "0x1F" passes the check above but is refused here, because
  // decimalToDouble takes decimal characters only. strtod turns "1e999" into infinity.
  auto d = decimalToDouble(t);
  if (!d) return core::fail(core::errorf("cannot read {} as a floating-point number", core::quote(s)));
  return nlohmann::ordered_json(neg ? -*d : *d);
}

// A conversion in document order: anchors become visible once their node is
// complete, and an alias stands for the latest node with its name.
class JsonConverter {
 public:
  explicit JsonConverter(size_t limit) : limit_(limit) {}

  // `expanding` is true beneath an alias. Each node visited while expanding counts against limit_.
  // An alias to a three-item sequence adds 4: the sequence plus its items. Every level, including
  // the Document and each alias hop, adds one to depth.
  core::Result<nlohmann::ordered_json> convert(const Node& n, size_t depth, bool expanding) {
    if (expanding && ++expanded_ > limit_) {
      return core::fail(core::errorf("alias expansion exceeds the limit of {} nodes", limit_));
    }
    if (depth > kMaxDepth) {
      return core::fail(core::errorf("nesting deeper than {} levels", kMaxDepth));
    }
    core::Result<nlohmann::ordered_json> out;
    switch (n.kind) {
      case Kind::Document:
        if (n.children.empty()) return nlohmann::ordered_json(nullptr);
        return convert(n.children.front(), depth + 1, expanding);
      case Kind::Alias: {
        auto it = anchors_.find(n.value);
        if (it == anchors_.end()) {
          return core::fail(core::errorf("unknown anchor {} at line {}", core::quote(n.value), n.start.line + 1));
        }
        // The alias is replaced by a fresh conversion of the anchored node, so repeated aliases
        // repeat the work and the count.
        return convert(*it->second, depth + 1, true);
      }
      case Kind::Scalar:
        out = scalarValue(n);
        break;
      case Kind::Sequence: {
        nlohmann::ordered_json arr = nlohmann::ordered_json::array();
        for (const Node& c : n.children) {
          auto v = convert(c, depth + 1, expanding);
          if (!v) return v;
          arr.push_back(std::move(*v));
        }
        out = std::move(arr);
        break;
      }
      case Kind::Mapping: {
        nlohmann::ordered_json obj = nlohmann::ordered_json::object();
        // A trailing key without a value is skipped by the i + 1 bound. If two keys give the same
        // text (possible through aliases), the later value overwrites the earlier one in place.
        for (size_t i = 0; i + 1 < n.children.size(); i += 2) {
          auto key = keyText(n.children[i], depth + 1, expanding);
          if (!key) return core::fail(key.error());
          auto v = convert(n.children[i + 1], depth + 1, expanding);
          if (!v) return v;
          obj[*key] = std::move(*v);
        }
        out = std::move(obj);
        break;
      }
    }
    // An anchor is registered only after its node converts without error, and never while
    // expanding. An alias inside its own anchored node therefore sees only an earlier node with
    // that name. A later node with the same name replaces the earlier one.
    if (out && !n.anchor.empty() && !expanding) anchors_[n.anchor] = &n;
    return out;
  }

 private:
  // The depth of the JSON the program reads elsewhere (net::kMaxJsonDepth):
  // values are copied and written recursively later on.
  static constexpr size_t kMaxDepth = 512;

  // An alias key takes the text of its anchored node without counting toward the expansion limit.
  // The key text is the raw value, so keys "1" and "true" both become JSON strings.
  core::Result<std::string> keyText(const Node& key, size_t depth, bool expanding) {
    const Node* k = &key;
    if (k->kind == Kind::Alias) {
      auto it = anchors_.find(k->value);
      if (it == anchors_.end()) {
        return core::fail(core::errorf("unknown anchor {} at line {}", core::quote(k->value), k->start.line + 1));
      }
      k = it->second;
    } else if (!k->anchor.empty()) {
      // Register the key's anchor like any other node's.
      auto v = convert(*k, depth, expanding);
      if (!v) return core::fail(v.error());
    }
    if (k->kind != Kind::Scalar) {
      return core::fail(core::errorf("mapping key at line {} is not a scalar", key.start.line + 1));
    }
    return k->value;
  }

  std::unordered_map<std::string, const Node*> anchors_;
  size_t limit_;
  size_t expanded_ = 0;
};

}  // namespace

// A tag can force a type that the text does not fit. For example, "!!bool yes" fails here, and
// "!!int abc" fails the isCoreInt check.
core::Result<nlohmann::ordered_json> scalarValue(const Node& n) {
  switch (resolveScalar(n)) {
    case ScalarType::Null:
      return nlohmann::ordered_json(nullptr);
    case ScalarType::Bool:
      if (n.value == "true" || n.value == "True" || n.value == "TRUE") return nlohmann::ordered_json(true);
      if (n.value == "false" || n.value == "False" || n.value == "FALSE") return nlohmann::ordered_json(false);
      return core::fail(core::errorf("cannot read {} as a boolean", core::quote(n.value)));
    case ScalarType::Int:
      if (!isCoreInt(n.value)) {
        return core::fail(core::errorf("cannot read {} as an integer", core::quote(n.value)));
      }
      return intValue(n.value);
    case ScalarType::Float:
      return floatValue(n.value);
    case ScalarType::String:
      break;
  }
  return nlohmann::ordered_json(n.value);
}

// Each call starts with an empty anchor table and a zero expansion count, at depth 0 and not
// expanding.
core::Result<nlohmann::ordered_json> toJson(const Node& node, size_t maxAliasExpansion) {
  return JsonConverter(maxAliasExpansion).convert(node, 0, false);
}

}  // namespace vr::yaml
