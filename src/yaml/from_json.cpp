// Node trees built from JSON values (fromJson), as the writer takes them.
#include <cstdint>
#include <string>
#include <utility>

#include "yaml/node.hpp"
#include "yaml/scalar_style.hpp"

namespace vr::yaml {
namespace {

// The kind is set to Scalar. Style, children and comments keep their defaults.
Node scalarNode(std::string tag, std::string value) {
  Node n;
  n.kind = Kind::Scalar;
  n.tag = std::move(tag);
  n.value = std::move(value);
  return n;
}

// fromJson stops descending here, one level past what the writer accepts,
// so an over-deep value fails to write instead of exhausting the stack.
constexpr size_t kMaxJsonDepth = kMaxEmitDepth + 1;

// depth is 0 at the top and grows by one per nesting level. inFlow turns true inside any array and
// stays true for everything below it, so objects within arrays become flow mappings.
Node fromJsonAt(const nlohmann::ordered_json& v, bool inFlow, size_t depth) {
  using ValueT = nlohmann::ordered_json::value_t;
  switch (v.type()) {
    case ValueT::object: {
      Node n;
      n.kind = Kind::Mapping;
      n.tag = "!!map";
      n.style = inFlow ? Style::Flow : Style::Default;
      // At the limit the mapping is still returned, with its tag and style, but without entries.
      if (depth >= kMaxJsonDepth) return n;
      for (auto it = v.begin(); it != v.end(); ++it) {
        // Children alternate key then value. Every key is a !!str scalar, whatever its text.
        n.children.push_back(scalarNode("!!str", it.key()));
        n.children.push_back(fromJsonAt(it.value(), inFlow, depth + 1));
      }
      return n;
    }
    case ValueT::array: {
      Node n;
      n.kind = Kind::Sequence;
      n.tag = "!!seq";
      // Arrays are always flow, even at the top level.
      n.style = Style::Flow;
      if (depth >= kMaxJsonDepth) return n;
      for (const auto& item : v) n.children.push_back(fromJsonAt(item, true, depth + 1));
      return n;
    }
    case ValueT::string:
      return scalarNode("!!str", v.get<std::string>());
    case ValueT::boolean:
      return scalarNode("!!bool", v.get<bool>() ? "true" : "false");
    case ValueT::number_integer:
      return scalarNode("!!int", std::to_string(v.get<int64_t>()));
    case ValueT::number_unsigned:
      return scalarNode("!!int", std::to_string(v.get<uint64_t>()));
    case ValueT::number_float:
      return scalarNode("!!float", floatText(v.get<double>()));
    case ValueT::null:
    case ValueT::binary:
    case ValueT::discarded:
      break;
  }
  // null, binary and discarded values all end here as a !!null scalar with the text "null".
  return scalarNode("!!null", "null");
}

}  // namespace

// The top level starts outside flow, so a top-level object becomes a block mapping.
Node fromJson(const nlohmann::ordered_json& value) { return fromJsonAt(value, false, 0); }

}  // namespace vr::yaml
