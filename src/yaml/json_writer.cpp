// The second YAML writer: a JSON value written straight to text (emitJson).
//
// It does the tree writer's job for one kind of input, and its output is the
// same: emitJson(value, opts) gives exactly the text and errors of
// emit(fromJson(value), opts), which the writer tests check on every value
// they write. It is not merged into the tree writer because it exists to skip
// building the tree: every SKILL.md's front matter is written through it, and
// going through fromJson and emit costs a node per value (see
// bench/render.md). Both writers share the scalar rules (scalar_style.hpp), so
// only the layout of mappings and flow collections is written twice; a change
// to either layout must be made in both.
#include <cstdint>
#include <string>
#include <string_view>

#include "yaml/node.hpp"
#include "yaml/scalar_style.hpp"

namespace vr::yaml {
namespace {

// Writes a JSON value straight to text, as the tree writer writes the tree
// fromJson builds for it (strings as !!str, arrays and everything inside them
// in flow style, objects elsewhere as block mappings), without building that
// tree.
class JsonWriter {
 public:
  using Json = nlohmann::ordered_json;

  explicit JsonWriter(const EmitOptions& opts) : step_(opts.indent < 2 ? 2 : size_t(opts.indent)) {}

  core::Result<std::string> run(const Json& v) {
    if (isBlockMapping(v)) {
      if (auto st = mapping(v, 0, 1); !st) return core::fail(st.error());
      return std::move(out_);
    }
    Scalar sc;
    if (isScalar(v)) {
      sc = scalarOf(v);
      if (wantsBlock(v) && appendBlockScalar(out_, sc.ref(), step_, "")) return std::move(out_);
    }
    auto st = isScalar(v) ? appendScalarText(out_, sc.ref(), false, false, true) : flow(v, 1);
    if (!st) return core::fail(st.error());
    if (out_.empty()) out_ = "---";
    out_ += '\n';
    return std::move(out_);
  }

 private:
  // A JSON scalar's text and tag; strings are viewed in place.
  struct Scalar {
    std::string_view text;
    std::string_view tag;
    std::string owned;
    ScalarRef ref() const { return ScalarRef{owned.empty() ? text : std::string_view(owned), tag, {}, Style::Default}; }
  };

  static bool isScalar(const Json& v) { return !v.is_object() && !v.is_array(); }
  static bool isBlockMapping(const Json& v) { return v.is_object() && !v.empty(); }
  static bool wantsBlock(const Json& v) {
    return v.is_string() && v.get_ref<const std::string&>().find('\n') != std::string::npos;
  }

  static Scalar scalarOf(const Json& v) {
    using ValueT = Json::value_t;
    Scalar s;
    switch (v.type()) {
      case ValueT::string:
        s.text = v.get_ref<const std::string&>();
        s.tag = "!!str";
        break;
      case ValueT::boolean:
        s.text = v.get<bool>() ? "true" : "false";
        s.tag = "!!bool";
        break;
      case ValueT::number_integer:
        s.owned = std::to_string(v.get<int64_t>());
        s.tag = "!!int";
        break;
      case ValueT::number_unsigned:
        s.owned = std::to_string(v.get<uint64_t>());
        s.tag = "!!int";
        break;
      case ValueT::number_float:
        s.owned = floatText(v.get<double>());
        s.tag = "!!float";
        break;
      default:
        s.text = "null";
        s.tag = "!!null";
        break;
    }
    return s;
  }

  static ScalarRef keyRef(const std::string& key) { return ScalarRef{key, "!!str", {}, Style::Default}; }

  // Appends a key; one too long for a simple key gets the explicit "? " form.
  // Returns whether it did.
  core::Result<bool> key(const std::string& k, bool flow, bool column0) {
    size_t mark = out_.size();
    if (auto st = appendScalarText(out_, keyRef(k), flow, true, column0); !st) return core::fail(st.error());
    if (out_.size() - mark <= kMaxSimpleKey) return false;
    out_.insert(mark, "? ");
    return true;
  }

  core::Status flow(const Json& v, size_t depth) {
    if (depth > kMaxEmitDepth) return core::fail(core::errorf("nesting deeper than {} levels", kMaxEmitDepth));
    if (isScalar(v)) return appendScalarText(out_, scalarOf(v).ref(), true, false);
    bool first = true;
    if (v.is_array()) {
      out_ += '[';
      for (const Json& item : v) {
        if (!first) out_ += ", ";
        first = false;
        if (auto st = flow(item, depth + 1); !st) return st;
      }
      out_ += ']';
      return {};
    }
    out_ += '{';
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out_ += ", ";
      first = false;
      auto explicitKey = key(it.key(), true, false);
      if (!explicitKey) return core::fail(explicitKey.error());
      out_ += *explicitKey ? " : " : ": ";
      if (auto st = flow(it.value(), depth + 1); !st) return st;
    }
    out_ += '}';
    return {};
  }

  core::Status mapping(const Json& m, size_t col, size_t depth) {
    if (depth > kMaxEmitDepth) return core::fail(core::errorf("nesting deeper than {} levels", kMaxEmitDepth));
    for (auto it = m.begin(); it != m.end(); ++it) {
      out_.append(col, ' ');
      auto explicitKey = key(it.key(), false, col == 0);
      if (!explicitKey) return core::fail(explicitKey.error());
      if (*explicitKey) {
        out_ += '\n';
        out_.append(col, ' ');
      }
      out_ += ':';
      const Json& v = it.value();
      size_t childCol = col + step_;
      if (isBlockMapping(v)) {
        out_ += '\n';
        if (auto st = mapping(v, childCol, depth + 1); !st) return st;
        continue;
      }
      size_t mark = out_.size();
      out_ += ' ';
      if (wantsBlock(v)) {
        if (appendBlockScalar(out_, scalarOf(v).ref(), childCol, "")) continue;
      }
      auto st = isScalar(v) ? appendScalarText(out_, scalarOf(v).ref(), false, false) : flow(v, depth + 1);
      if (!st) return st;
      if (out_.size() == mark + 1) out_.resize(mark);  // nothing written: no space either
      out_ += '\n';
    }
    return {};
  }

  size_t step_;
  std::string out_;
};

}  // namespace

core::Result<std::string> emitJson(const nlohmann::ordered_json& value, const EmitOptions& opts) {
  return JsonWriter(opts).run(value);
}

}  // namespace vr::yaml
