/*
 * Flattens the command tree into its leaf commands with space-joined paths, and expands the enum
 * placeholder in argument help.
 */
#include "cli/tree.hpp"

#include "core/strings.hpp"

namespace vr::cli {

std::vector<Leaf> leavesOf(const Node& node, const std::string& pathPrefix) {
  std::vector<Leaf> leaves;
  for (const Node& child : node.children) {
    // The top call has an empty prefix, so first-level names carry no leading space.
    std::string path = pathPrefix.empty() ? child.name : pathPrefix + " " + child.name;
    if (child.children.empty()) {
      leaves.push_back({path, &child});
    } else {
      auto below = leavesOf(child, path);
      leaves.insert(leaves.end(), below.begin(), below.end());
    }
  }
  return leaves;
}

std::string argHelp(const Arg& arg) {
  std::string help = arg.help;
  const std::string key = "${enum}";
  for (size_t pos = help.find(key); pos != std::string::npos; pos = help.find(key, pos)) {
    std::string values = core::joinStrings(arg.allowed, ",");
    help.replace(pos, key.size(), values);
    // The search resumes after the inserted values, so allowed values that contain the placeholder
    // are not expanded again.
    pos += values.size();
  }
  return help;
}

}  // namespace vr::cli
