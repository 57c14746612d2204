/*
 * Turns YAML node trees into configuration values with lenient, Go-like conversions. Anchors is
 * built once per document and resolves aliases by source offset. valuesOf gathers the values of
 * every key that folds to a name across a MapView. mappingValue, textValue, yesNoValue and
 * listValue then turn those nodes into typed results, or into errors that name the key path. The
 * same Anchors has to be passed to valuesOf and listValue so that aliases inside sequences resolve
 * too.
 */
#include "cfg/convert.hpp"

#include <utf8proc.h>

#include "core/strings.hpp"

namespace vr::cfg {

namespace {

// A pre-order walk lists the anchors in document order, which lets resolve stop early.
void collectAnchors(const yaml::Node& n, std::vector<const yaml::Node*>& out) {
  if (!n.anchor.empty()) out.push_back(&n);
  for (const auto& c : n.children) collectAnchors(c, out);
}

// Scalar falls out of the switch to the final return. Each name carries its article so that it
// reads as part of the messages.
std::string_view kindName(const yaml::Node& n) {
  switch (n.kind) {
    case yaml::Kind::Mapping:
      return "a mapping";
    case yaml::Kind::Sequence:
      return "a sequence";
    case yaml::Kind::Document:
      return "a document";
    case yaml::Kind::Alias:
      return "an alias";
    case yaml::Kind::Scalar:
      break;
  }
  return "a scalar";
}

// Whether the digits of a number in YAML notation are all zero.
bool numberIsZero(std::string_view s, yaml::ScalarType type) {
  // Examples: "-0x00" loses its sign and prefix, leaving "00", so it is zero. "0.0e5" as a float
  // is cut to "0.0", so it is zero. "0x" keeps the x and is not zero. A lone "+" has no digit and
  // is not zero.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (type == yaml::ScalarType::Int) {
    if (s.size() > 2 && s[0] == '0' &&
        (s[1] == 'x' || s[1] == 'X' || s[1] == 'o' || s[1] == 'O' || s[1] == 'b' || s[1] == 'B'))
      s.remove_prefix(2);
  } else {
    size_t e = s.find_first_of("eE");
    if (e != std::string_view::npos) s = s.substr(0, e);
  }
  bool digit = false;
  for (char c : s) {
    if (c == '_' || c == '.') continue;
    if (c != '0') return false;
    digit = true;
  }
  return digit;
}

}  // namespace

Anchors::Anchors(const yaml::Node& root) {
  std::vector<const yaml::Node*> nodes;
  collectAnchors(root, nodes);
  for (const auto* n : nodes) entries_.push_back({n->anchor, n->start.offset, n});
}

const yaml::Node* Anchors::resolve(const yaml::Node& node) const {
  if (node.kind != yaml::Kind::Alias) return &node;
  const yaml::Node* found = nullptr;
  for (const auto& e : entries_) {
    // Entries are in offset order, so the loop stops at the first definition after the alias. The
    // last matching definition before the alias wins, which lets an anchor name be defined again.
    // Aliases are never taken as targets, and an unknown name gives nullptr.
    if (e.offset > node.start.offset) break;
    if (e.name == node.value && e.node->kind != yaml::Kind::Alias) found = e.node;
  }
  return found;
}

std::string foldKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  // Example: "Skip_IDs" becomes "skip_ids". A byte that is not valid UTF-8 is copied unchanged.
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(key.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(key.size());
  while (left > 0) {
    if (*p < 0x80) {  // ASCII, as keys are: only A to Z change, and Unicode's tables stay untouched
      const auto c = static_cast<char>(*p);
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      ++p;
      --left;
      continue;
    }
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {  // not UTF-8: keep the byte
      out += static_cast<char>(*p);
      ++p;
      --left;
      continue;
    }
    utf8proc_uint8_t buf[4];
    // Lower-casing maps one code point to one code point, and its encoding fits the 4-byte buffer.
    utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(m));
    p += n;
    left -= n;
  }
  return out;
}

// Only the key side is folded, so `name` must already be lower case to match. Keys are resolved
// through aliases too.
std::vector<const yaml::Node*> valuesOf(const MapView& view, std::string_view name, const Anchors& anchors) {
  std::vector<const yaml::Node*> out;
  for (const yaml::Node* m : view.maps) {
    for (size_t i = 0; i + 1 < m->children.size(); i += 2) {
      const yaml::Node* key = anchors.resolve(m->children[i]);
      if (!key || key->kind != yaml::Kind::Scalar || foldKey(key->value) != name) continue;
      if (const yaml::Node* v = anchors.resolve(m->children[i + 1])) out.push_back(v);
    }
  }
  return out;
}

bool isNull(const yaml::Node& node) {
  return node.kind == yaml::Kind::Scalar && yaml::resolveScalar(node) == yaml::ScalarType::Null;
}

bool isYamlBool(const yaml::Node& node) {
  return node.kind == yaml::Kind::Scalar && yaml::resolveScalar(node) == yaml::ScalarType::Bool;
}

// Example: values {a: 1}, null, {b: 2} give a view of both mappings. Values {a: 1}, "x" fail with
// "got a scalar". A scalar placed before a final mapping is ignored.
core::Result<MapView> mappingValue(const std::vector<const yaml::Node*>& values, std::string_view keyPath) {
  const yaml::Node* last = nullptr;
  for (const auto* v : values)
    if (!isNull(*v)) last = v;
  MapView view;
  if (!last) return view;
  if (last->kind != yaml::Kind::Mapping)
    return core::fail(core::errorf("{}: expected a mapping, got {}", keyPath, kindName(*last)));
  for (const auto* v : values)
    if (v->kind == yaml::Kind::Mapping) view.maps.push_back(v);
  return view;
}

// Scalars of any resolved type return their text exactly as written.
core::Result<std::optional<std::string>> textValue(const yaml::Node* node, std::string_view keyPath) {
  if (!node || isNull(*node)) return std::optional<std::string>();
  if (node->kind != yaml::Kind::Scalar)
    return core::fail(core::errorf("{}: expected a text value, got {}", keyPath, kindName(*node)));
  return std::optional<std::string>(node->value);
}

std::optional<bool> parseBoolWord(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

core::Result<std::optional<bool>> yesNoValue(const yaml::Node* node, std::string_view keyPath) {
  if (!node || isNull(*node)) return std::optional<bool>();
  if (node->kind != yaml::Kind::Scalar)
    return core::fail(core::errorf("{}: expected a yes/no value, got {}", keyPath, kindName(*node)));
  yaml::ScalarType type = yaml::resolveScalar(*node);
  // Numbers are tested before the words, so "2" and "0x1" are yes and "0.0" is no. Plain empty
  // text was already taken as null above; only a quoted "" reaches the empty-text rule. A plain
  // yes resolves as text, is not among the words, and fails.
  if (type == yaml::ScalarType::Int || type == yaml::ScalarType::Float)
    return std::optional<bool>(!numberIsZero(node->value, type));
  if (type == yaml::ScalarType::String && node->value.empty()) return std::optional<bool>(false);
  if (auto b = parseBoolWord(node->value)) return std::optional<bool>(*b);
  return core::fail(core::errorf("{}: cannot read {} as a yes/no value", keyPath, core::quote(node->value)));
}

core::Result<std::vector<std::string>> listValue(const yaml::Node* node, std::string_view keyPath,
                                                 const Anchors& anchors) {
  std::vector<std::string> out;
  if (!node || isNull(*node)) return out;
  if (node->kind == yaml::Kind::Scalar) {
    // Example: 42 gives ["42"]. The text "a,,b" gives ["a", "", "b"], with no trimming here.
    if (yaml::resolveScalar(*node) != yaml::ScalarType::String) return std::vector<std::string>{node->value};
    if (node->value.empty()) return out;
    return core::split(node->value, ",");
  }
  if (node->kind != yaml::Kind::Sequence)
    return core::fail(core::errorf("{}: expected a list, got {}", keyPath, kindName(*node)));
  for (size_t i = 0; i < node->children.size(); ++i) {
    // An alias that cannot be resolved becomes null, so that element reads as empty text. Element
    // errors name the path as in skip_ids[2].
    const yaml::Node* item = anchors.resolve(node->children[i]);
    auto text = textValue(item, fmt::format("{}[{}]", keyPath, i));
    if (!text) return core::fail(text.error());
    out.push_back(text->value_or(""));
  }
  return out;
}

}  // namespace vr::cfg
