// Help output in the compact layout:
//
//   Usage: <name> <path> <arguments> [<command>] [flags]
//
//   <help text of the command>
//
//   Arguments:    (when the command has positional arguments)
//   Flags:        (the flags valid here, the root's first, one block per level)
//   Commands:     (every leaf below, one line each, with its full path)
//
// and, for the root only, a closing line pointing at "<name> <command> --help".
#pragma once

#include <string>
#include <vector>

#include "cli/tree.hpp"

namespace vr::cli {

// The help of the node at the end of `path` (path.front() is the root; every
// element is a child of the one before). `description` is the root's help
// text. Lines are wrapped at `width` columns. Ends with a line feed.
std::string helpText(const std::vector<const Node*>& path, const std::string& programName,
                     const std::string& description, size_t width = 80);

// `text` wrapped greedily at spaces so that no line is longer than `width`
// (a single longer word stands alone on its line). Line feeds in `text` start
// new lines.
std::vector<std::string> wrapText(const std::string& text, size_t width);

}  // namespace vr::cli
